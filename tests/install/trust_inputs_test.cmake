# Configuring a build whose download authority is compiled in warns, naming the file, and a build
# whose tool trust anchors do not exist yet configures with a note and stops at the utilities
# with a message naming the variable and the identity step, until the anchors are there. Only the
# small library of the anchors is built. Run as: cmake -DSOURCE=… -DSCRATCH=… -DGENERATOR=…
#   -DCOMPILER=… -P trust_inputs_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(WRITE "${SCRATCH}/ca.pem" "an authority")
set(anchors "${SCRATCH}/identity/root.pem")

# What a command said, its lines joined as CMake wraps them.
function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out} ${err}")
  set(${out_var} "${said}" PARENT_SCOPE)
  set(${out_var}_STATUS "${status}" PARENT_SCOPE)
endfunction()
function(expect said text)
  string(FIND "${said}" "${text}" found)
  if(found LESS 0)
    message(FATAL_ERROR "not said: ${text}\nbut: ${said}")
  endif()
endfunction()

run(configured "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${SOURCE}" -B "${SCRATCH}/build"
    -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=OFF "-DVARNELLO_TOOL_TRUST_ANCHORS=${anchors}"
    "-DVARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES=${SCRATCH}/ca.pem")
if(NOT configured_STATUS EQUAL 0)
  message(FATAL_ERROR "configure failed: ${configured}")
endif()
expect("${configured}" "CMake Warning")
expect("${configured}" "trusts the certificate authorities in ${SCRATCH}/ca.pem")
expect("${configured}" "VARNELLO_TOOL_TRUST_ANCHORS: ${anchors} does not exist yet")

run(built "${CMAKE_COMMAND}" --build "${SCRATCH}/build" --target varnello_trust_anchors)
if(built_STATUS EQUAL 0)
  message(FATAL_ERROR "the utilities' anchors built without ${anchors}")
endif()
expect("${built}" "VARNELLO_TOOL_TRUST_ANCHORS names ${anchors}, which does not exist yet")
expect("${built}" "the walkthrough's identity step")

file(WRITE "${anchors}" "a root")
run(built "${CMAKE_COMMAND}" --build "${SCRATCH}/build" --target varnello_trust_anchors)
if(NOT built_STATUS EQUAL 0)
  message(FATAL_ERROR "the anchors did not build once they existed: ${built}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
