# Run as a script (cmake -P): moves the debug information of the ELF file BINARY into
# DEBUG_ROOT/.build-id/<xx>/<rest of its build ID>.debug, where gdb looks for it when its
# debug-file-directory is DEBUG_ROOT, and strips BINARY of it and of its symbol table. The debug
# file lies outside the program's folder, so that nothing shipped beside the program carries the
# paths that debug information records. OBJCOPY and READELF name the tools.
execute_process(COMMAND "${READELF}" --notes "${BINARY}" RESULT_VARIABLE status
                OUTPUT_VARIABLE notes ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${BINARY} has no build ID to file its debug information under: ${err}")
endif()
set(debug_file "${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
get_filename_component(folder "${debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
foreach(step IN ITEMS "--only-keep-debug;${BINARY};${debug_file}"
                      "--strip-all;--add-gnu-debuglink=${debug_file};${BINARY}")
  execute_process(COMMAND "${OBJCOPY}" ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy ${step}: ${err}")
  endif()
endforeach()
