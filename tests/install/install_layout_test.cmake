# `cmake --install` into a scratch prefix: the maker's side lands where the release tool looks for
# it, the installed release tool bundles with the installed installer, and no shipped program
# names the build tree. Run as: cmake -DBUILD=… -DSCRATCH=… -DLIBDIR=… -DBINDIR=…
#   -DBUNDLE_NAME=… -DAPP=… -DIDENTITY=… -DPACKAGE_UTILITY=… -DCODESIGN_UTILITY=…
#   -DTRUSTING_PACKAGE_UTILITY=… -DTRUSTING_CODESIGN_UTILITY=… -P install_layout_test.cmake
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

# Moved away from where it was installed, the tool still finds its own bundle beside itself and
# bundles a release. The installed utilities trust no root (none is compiled into this build), so
# copies that trust the tests' identity stand in for them, as the utilities of a maker's build
# trust the maker's root.
file(RENAME "${prefix}" "${SCRATCH}/moved")
set(moved_bundle "${SCRATCH}/moved/${LIBDIR}/varnello/${BUNDLE_NAME}")
foreach(pair "PACKAGE_UTILITY;TRUSTING_PACKAGE_UTILITY" "CODESIGN_UTILITY;TRUSTING_CODESIGN_UTILITY")
  list(GET pair 0 configured)
  list(GET pair 1 trusting)
  if(NOT IS_ABSOLUTE "${${configured}}")
    file(COPY_FILE "${${trusting}}" "${moved_bundle}/${${configured}}")
  endif()
endforeach()
set(tool "${SCRATCH}/moved/${BINDIR}/varnello-release")
file(COPY "${APP}" DESTINATION "${SCRATCH}/app")
get_filename_component(app_name "${APP}" NAME)
foreach(step "sign-app;--identity;${IDENTITY};${SCRATCH}/app/${app_name}"
             "package;--identity;${IDENTITY};${SCRATCH}/app/${app_name};${SCRATCH}/app.pkg"
             "release;--url;https://downloads.example.org/app.bin;--embedded;4096;${SCRATCH}/app.pkg;${SCRATCH}/release"
             "bundle;${SCRATCH}/release;${SCRATCH}/out")
  execute_process(COMMAND "${tool}" ${step} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed release tool failed: ${step}: ${status} ${out} ${err}")
  endif()
endforeach()
if(NOT EXISTS "${SCRATCH}/out/${BUNDLE_NAME}/Contents/MacOS/varnello-installer")
  message(FATAL_ERROR "the installed release tool did not bundle: ${out} ${err}")
endif()
foreach(helper IN LISTS in_bundle)
  file(RELATIVE_PATH inside "${bundle}" "${helper}")
  if(NOT EXISTS "${SCRATCH}/out/${BUNDLE_NAME}/${inside}")
    message(FATAL_ERROR "the laid-out bundle lacks ${inside}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
