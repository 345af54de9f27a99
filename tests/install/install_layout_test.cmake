# `cmake --install` into a scratch prefix: the maker's side lands where the release tool looks for
# it, the installed release tool bundles with the installed installer, and no shipped program
# names the build tree. Run as: cmake -DBUILD=… -DSCRATCH=… -DLIBDIR=… -DBINDIR=…
#   -DBUNDLE_NAME=… -DMANIFEST=… -P install_layout_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(bundle "${prefix}/${LIBDIR}/varnello/${BUNDLE_NAME}")
set(shipped "${prefix}/${BINDIR}/varnello-release" "${prefix}/${BINDIR}/varnello-pkgutil"
            "${prefix}/${BINDIR}/varnello-codesign")
file(GLOB_RECURSE in_bundle LIST_DIRECTORIES false "${bundle}/Contents/MacOS/*"
     "${bundle}/Contents/Frameworks/*" "${bundle}/Contents/Helpers/*")
list(APPEND shipped ${in_bundle})
list(LENGTH in_bundle bundled)
if(bundled LESS 4)
  message(FATAL_ERROR
          "the installed bundle lacks the installer, its module or its utilities: ${in_bundle}")
endif()
string(REGEX REPLACE "([][+.*()^$?|\\{}])" "\\\\\\1" build_pattern "${BUILD}")
foreach(program IN LISTS shipped)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "not installed: ${program}")
  endif()
  file(STRINGS "${program}" hits REGEX "${build_pattern}")
  if(hits)
    list(GET hits 0 hit)
    message(FATAL_ERROR "${program} names the build tree: ${hit}")
  endif()
endforeach()

# Moved away from where it was installed, the tool still finds its own bundle beside itself.
file(RENAME "${prefix}" "${SCRATCH}/moved")
execute_process(COMMAND "${SCRATCH}/moved/${BINDIR}/varnello-release" bundle --manifest
                        "${MANIFEST}" "${SCRATCH}/out"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS "${SCRATCH}/out/${BUNDLE_NAME}/Contents/MacOS/varnello-installer")
  message(FATAL_ERROR "the installed release tool did not bundle: ${status} ${out} ${err}")
endif()
foreach(helper IN LISTS in_bundle)
  file(RELATIVE_PATH inside "${bundle}" "${helper}")
  if(NOT EXISTS "${SCRATCH}/out/${BUNDLE_NAME}/${inside}")
    message(FATAL_ERROR "the laid-out bundle lacks ${inside}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
