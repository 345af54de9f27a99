# `cmake --install` into a scratch prefix: the maker's side lands where the release tool looks for
# it, the installed release tool bundles a release with the installed installer, no shipped file
# names the source folder or the build tree, and what ships (installed or laid out by `bundle`)
# carries no debug information and stays a small download. Run as: cmake -DSOURCE=… -DBUILD=…
#   -DBUILT_BUNDLE=… -DSCRATCH=… -DLIBDIR=… -DBINDIR=… -DMANDIR=… -DBUNDLE_NAME=… -DREADELF=… -DAPP=… -DIDENTITY=…
#   -DPACKAGE_UTILITY=… -DCODESIGN_UTILITY=… -DTRUSTING_PACKAGE_UTILITY=…
#   -DTRUSTING_CODESIGN_UTILITY=… -DCARRIES_LIBRARIES=ON|OFF -DTAR=… -DZSTD=…
#   -P install_layout_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(bundle "${prefix}/${LIBDIR}/varnello/${BUNDLE_NAME}")
set(shipped "${prefix}/${BINDIR}/varnello-release" "${prefix}/${BINDIR}/varnello-pkgutil"
            "${prefix}/${BINDIR}/varnello-codesign" "${prefix}/${MANDIR}/man1/varnello-release.1"
            "${prefix}/${MANDIR}/man1/varnello-pkgutil.1"
            "${prefix}/${MANDIR}/man1/varnello-codesign.1")
file(GLOB_RECURSE in_bundle LIST_DIRECTORIES false "${bundle}/Contents/MacOS/*"
     "${bundle}/Contents/Frameworks/*" "${bundle}/Contents/Helpers/*")
list(APPEND shipped ${in_bundle})
list(LENGTH in_bundle bundled)
if(bundled LESS 4)
  message(FATAL_ERROR
          "the installed bundle lacks the installer, its module or its utilities: ${in_bundle}")
endif()
foreach(program IN LISTS shipped)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "not installed: ${program}")
  endif()
endforeach()

# Every file under `root` names neither folder, and none of its programs carries debug information.
function(check_shipped root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
  foreach(file IN LISTS files)
    foreach(folder IN ITEMS "build tree:${BUILD}" "source folder:${SOURCE}")
      string(REGEX MATCH "^([^:]*):(.*)$" _ "${folder}")
      set(what "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "([][+.*()^$?|\\{}])" "\\\\\\1" pattern "${CMAKE_MATCH_2}")
      file(STRINGS "${file}" hits REGEX "${pattern}")
      if(hits)
        list(GET hits 0 hit)
        message(FATAL_ERROR "${file} names the ${what}: ${hit}")
      endif()
    endforeach()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "${READELF}" --section-headers --wide "${file}"
                      RESULT_VARIABLE status OUTPUT_VARIABLE sections ERROR_VARIABLE err)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${file}: ${err}")
      endif()
      if(sections MATCHES "\\.debug_info")
        message(FATAL_ERROR "${file} carries debug information")
      endif()
    endif()
  endforeach()
endfunction()
check_shipped("${prefix}")
# The build's own bundle too: `bundle` lays out copies of it, and a maker may hand it on as it is.
check_shipped("${BUILT_BUNDLE}")

# Moved away from where it was installed, the tool still finds its own bundle beside itself and
# bundles a release. The installed utilities trust no root (none is compiled into this build), so
# copies that trust the tests' identity stand in for them while it does, as the utilities of a
# maker's build trust the maker's root; the installed ones are put back in the laid-out bundle
# before it is judged as shipped.
file(RENAME "${prefix}" "${SCRATCH}/moved")
set(moved_bundle "${SCRATCH}/moved/${LIBDIR}/varnello/${BUNDLE_NAME}")
foreach(pair "PACKAGE_UTILITY;TRUSTING_PACKAGE_UTILITY" "CODESIGN_UTILITY;TRUSTING_CODESIGN_UTILITY")
  list(GET pair 0 configured)
  list(GET pair 1 trusting)
  if(NOT IS_ABSOLUTE "${${configured}}")
    file(COPY_FILE "${moved_bundle}/${${configured}}" "${SCRATCH}/installed-${configured}")
    file(COPY_FILE "${${trusting}}" "${moved_bundle}/${${configured}}")
    list(APPEND swapped "${configured}")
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
set(laid_out "${SCRATCH}/out/${BUNDLE_NAME}")
foreach(configured IN LISTS swapped)
  file(COPY_FILE "${SCRATCH}/installed-${configured}" "${laid_out}/${${configured}}")
endforeach()
check_shipped("${laid_out}")
# A bootstrap installer is a small download: the bundle, its libraries included, as a tar archive
# compressed by zstd stays at most 25 MB.
if(CARRIES_LIBRARIES)
  if(NOT EXISTS "${laid_out}/Contents/Frameworks/carried-libraries.txt"
     OR NOT EXISTS "${laid_out}/Contents/PlugIns/platforms/libqxcb.so")
    message(FATAL_ERROR "the laid-out bundle carries neither its libraries nor Qt's plugins")
  endif()
endif()
execute_process(COMMAND "${TAR}" -I "${ZSTD} -9 -q" -cf "${SCRATCH}/download.tar.zst"
                        -C "${SCRATCH}/out" "${BUNDLE_NAME}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tar with zstd failed: ${status}")
endif()
file(SIZE "${SCRATCH}/download.tar.zst" total)
if(total GREATER 25000000)
  message(FATAL_ERROR "the laid-out installer bundle is ${total} bytes as tar.zst, not at most 25,000,000")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
