# Compiler warnings and sanitizers for every target of the project.
option(VARNELLO_WERROR "Treat compiler warnings as errors" OFF)
option(VARNELLO_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
set(VARNELLO_SANITIZE "" CACHE STRING
    "Sanitizer build: empty, 'address' (with undefined), 'thread' or 'fuzzer' (clang only)")
set_property(CACHE VARNELLO_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

add_library(varnello_warnings INTERFACE)
target_compile_options(varnello_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused
                       -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
                       -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
                       # Designated initialisers leave members at their defaults on purpose.
                       -Wno-missing-field-initializers)
if(VARNELLO_WERROR)
  target_compile_options(varnello_warnings INTERFACE -Werror)
endif()

if(VARNELLO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARNELLO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VARNELLO_SANITIZE STREQUAL "fuzzer")
  # Everything is instrumented for libFuzzer; only the fuzz targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT VARNELLO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARNELLO_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()
