# Compiler warnings and sanitizers for every target of the project.
option(VARNELLO_WERROR "Treat compiler warnings as errors" OFF)
option(VARNELLO_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
set(VARNELLO_SANITIZE "" CACHE STRING
    "Sanitizer build: empty, 'address' (with undefined), 'thread' or 'fuzzer' (clang only)")
set_property(CACHE VARNELLO_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

add_library(varnello_warnings INTERFACE)
target_compile_options(varnello_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wcast-align -Wunused -Wconversion -Wsign-conversion -Wnull-dereference
                       -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
                       # Designated initialisers leave members at their defaults on purpose.
                       -Wno-missing-field-initializers
                       $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast
                                                -Woverloaded-virtual>)
# Nothing that ships names the source folder or the build tree. __FILE__ (which OpenSSL's
# allocation macros record, among others) names sources relative to the source folder; the debug
# information, which stays in the build (varnello_ship_without_debug_info), keeps finding them.
# Paths into the build tree (the generated headers and sources, the compiler's working folder) are
# recorded relative to it. The build tree may lie inside the source folder: the last matching map
# wins, so it comes second.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
# g++ 12 warns of overlapping copies inside std::string's own code wherever "text" + a temporary
# string is inlined at -O3 (the Release builds), with sizes of 2^63 bytes at negative offsets:
# GCC bug 105329, a false positive of the compiler in the library's code, not in ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(varnello_warnings INTERFACE -Wno-restrict)
endif()
if(VARNELLO_WERROR)
  target_compile_options(varnello_warnings INTERFACE -Werror)
endif()

set(sanitizer_compile "")
set(sanitizer_link "")
if(VARNELLO_SANITIZE STREQUAL "address")
  set(sanitizer_compile -fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
  set(sanitizer_link -fsanitize=address,undefined)
elseif(VARNELLO_SANITIZE STREQUAL "thread")
  set(sanitizer_compile -fsanitize=thread -fno-omit-frame-pointer)
  set(sanitizer_link -fsanitize=thread)
elseif(VARNELLO_SANITIZE STREQUAL "fuzzer")
  # Everything is instrumented for libFuzzer; only the fuzz targets link its driver.
  # Without the check of indirect calls' function types: clang 14 cannot emit it inside a
  # coroutine ("Cannot represent a difference across sections").
  set(sanitizer_compile -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  set(sanitizer_link -fsanitize=address,undefined)
elseif(NOT VARNELLO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARNELLO_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()
# The sanitizers instrument all of the C++ code. The one C program, the bundle's launcher, must
# start on systems that the sanitizers' runtimes do not (src/launcher/CMakeLists.txt).
if(sanitizer_compile)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${sanitizer_compile}>")
  add_link_options("$<$<LINK_LANGUAGE:CXX>:${sanitizer_link}>")
endif()

# A static library NAME whose one function FUNCTION (qualified, declared in a header of the
# caller's) returns the bytes of the files INPUTS, read at build time: data compiled in, never a
# file read at run time. It is made again whenever an input changes. With MISSING, an input may be
# made after configuring and outside the build (a signing identity that the release tool of this
# very build makes): while one is missing, the build reads the inputs each time and stops with
# MISSING until it is there. Without it, every input is a file or a rule's output.
function(varnello_embedded_text name)
  cmake_parse_arguments(ARG "" "FUNCTION;MISSING" "INPUTS;DEPENDS" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  set(produced OUTPUT "${output}")
  set(sources "${output}")
  set(present "")
  foreach(input IN LISTS ARG_INPUTS)
    if(EXISTS "${input}" OR "${ARG_MISSING}" STREQUAL "")
      list(APPEND present "${input}")
    else()
      # An output never made, so the command runs on every build; the source is a by-product,
      # rewritten only when the bytes change, so nothing is compiled again until they do.
      set(produced OUTPUT "${output}.inputs-present" BYPRODUCTS "${output}")
      set(sources "${output}" "${output}.inputs-present")
      set_source_files_properties("${output}.inputs-present" PROPERTIES SYMBOLIC TRUE)
    endif()
  endforeach()
  # The list travels as one argument, separated by "|".
  string(REPLACE ";" "|" inputs "${ARG_INPUTS}")
  add_custom_command(${produced}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION} "-DINPUTS=${inputs}"
            "-DMISSING=${ARG_MISSING}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake"
    DEPENDS ${present} ${ARG_DEPENDS} "${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake"
    VERBATIM)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PRIVATE varnello_warnings)
endfunction()

# Where the build puts the utility TARGET that the installer names by TOOL_PATH: a relative path
# names a place inside the installer bundle BUNDLE, where the utility then travels; with an
# absolute one (the system's own tool) the built utility is only a tool for the maker and stays in
# its folder.
function(varnello_place_helper target tool_path bundle)
  if(NOT IS_ABSOLUTE "${tool_path}")
    cmake_path(GET tool_path PARENT_PATH folder)
    cmake_path(GET tool_path FILENAME name)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}"
                          RUNTIME_OUTPUT_DIRECTORY "${bundle}/${folder}")
  endif()
endfunction()

# The program or module TARGET as it ships: without debug information or a symbol table. Both stay
# in the build, outside every bundle, under build/<preset>/debug/.build-id/ by the program's build
# ID, where gdb finds them with `-iex "set debug-file-directory build/<preset>/debug"`. Sanitizer
# builds keep everything in place: they never ship, and their reports read it.
function(varnello_ship_without_debug_info target)
  if(NOT VARNELLO_SANITIZE STREQUAL "")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DBINARY=$<TARGET_FILE:${target}>"
            "-DDEBUG_ROOT=${PROJECT_BINARY_DIR}/debug" "-DOBJCOPY=${CMAKE_OBJCOPY}"
            "-DREADELF=${CMAKE_READELF}" -P "${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake"
    VERBATIM)
endfunction()
