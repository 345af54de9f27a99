# The product this build installs, in one place: who signs it, what it is called, which roots the
# companion utilities trust, where the system tools live, and which manifest (and package prefix)
# the installer bundle carries. Set these as cache variables (-D…, or a preset such as
# "example-maker" in CMakePresets.json); everything that names the product follows them.
set(VARNELLO_TEAM_IDENTIFIER "V4RN3LL0B5" CACHE STRING
    "10-character developer team identifier that signs the target app and its package")
set(VARNELLO_TARGET_BUNDLE_IDENTIFIER "com.varnello.basic" CACHE STRING
    "Bundle identifier of the target app, required in its code signature")
set(VARNELLO_INSTALLER_BUNDLE_IDENTIFIER "com.varnello.basic.installer" CACHE STRING
    "Bundle identifier of the installer itself")
set(VARNELLO_DISPLAY_NAME "Varnello Basic" CACHE STRING
    "The target app's name as the user reads it in the window and the messages")
set(VARNELLO_TARGET_BUNDLE_FILE_NAME "Varnello.app" CACHE STRING
    "File name of the target app's bundle in an Applications folder")
set(VARNELLO_TOOL_TRUST_ANCHORS "" CACHE FILEPATH
    "PEM file of the root certificates compiled into the package and code-signing utilities; empty trusts nothing")
# Linux has neither a package utility nor a code-signing utility of its own: there the built ones
# travel inside the installer bundle, named relative to it. A macOS build uses the system's.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(package_utility_default "Contents/Helpers/varnello-pkgutil")
  set(codesign_default "Contents/Helpers/varnello-codesign")
else()
  set(package_utility_default "/usr/sbin/pkgutil")
  set(codesign_default "/usr/bin/codesign")
endif()
# STRING, not FILEPATH: a relative value means "inside the installer bundle" and must stay so.
set(VARNELLO_PACKAGE_UTILITY "${package_utility_default}" CACHE STRING
    "The package utility: an absolute path, or a path inside the installer bundle")
set(VARNELLO_CODESIGN_UTILITY "${codesign_default}" CACHE STRING
    "The code-signing utility: an absolute path, or a path inside the installer bundle")
set(VARNELLO_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/resources/Payload.json" CACHE FILEPATH
    "Manifest that the installer bundle carries as Payload.json")
set(VARNELLO_PACKAGE_PREFIX "" CACHE FILEPATH
    "Optional leading bytes of the package that the installer bundle carries as PackageBase.bin")
set(VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES "" CACHE FILEPATH
    "Optional PEM file of certificate authorities compiled in and trusted for the download besides the system store")

# These values end up inside quoted code-signing requirements, tool invocations, property lists
# and C++ string literals; refuse anything that could change what they say.
foreach(identifier VARNELLO_TARGET_BUNDLE_IDENTIFIER VARNELLO_INSTALLER_BUNDLE_IDENTIFIER)
  if(NOT ${identifier} MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
    message(FATAL_ERROR "${identifier} must be a reverse-DNS name")
  endif()
endforeach()
if(NOT VARNELLO_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "VARNELLO_TEAM_IDENTIFIER must be 10 upper-case letters or digits")
endif()
if(NOT VARNELLO_DISPLAY_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 ._+-]*$")
  message(FATAL_ERROR "VARNELLO_DISPLAY_NAME must be letters, digits, spaces, dots, plus or minus "
                      "signs and underscores, starting with a letter or digit")
endif()
if(NOT VARNELLO_TARGET_BUNDLE_FILE_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 ._+-]*\\.app$")
  message(FATAL_ERROR "VARNELLO_TARGET_BUNDLE_FILE_NAME must be a file name ending in .app, of "
                      "letters, digits, spaces, dots, plus or minus signs and underscores")
endif()
foreach(tool VARNELLO_PACKAGE_UTILITY VARNELLO_CODESIGN_UTILITY)
  if("${${tool}}" STREQUAL "" OR "${${tool}}" MATCHES "[\"\\\\\n]|(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "${tool} must be an absolute path or a path inside the installer bundle, "
                        "without quotes, backslashes or ..")
  endif()
endforeach()
if(NOT EXISTS "${VARNELLO_MANIFEST}")
  message(FATAL_ERROR "VARNELLO_MANIFEST names no file: ${VARNELLO_MANIFEST}")
endif()
if(NOT VARNELLO_PACKAGE_PREFIX STREQUAL "" AND NOT EXISTS "${VARNELLO_PACKAGE_PREFIX}")
  message(FATAL_ERROR "VARNELLO_PACKAGE_PREFIX names no file: ${VARNELLO_PACKAGE_PREFIX}")
endif()
# Both are read when the build compiles them in (they may be made after configuring, as the demo
# does); an absolute path keeps the build from depending on the folder it was started in.
foreach(certificates VARNELLO_TOOL_TRUST_ANCHORS VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES)
  if(NOT ${certificates} STREQUAL "" AND NOT IS_ABSOLUTE "${${certificates}}")
    message(FATAL_ERROR "${certificates} must be empty or an absolute path")
  endif()
endforeach()
# The trust anchors come from the identity that this build's release tool makes, so they may not
# exist yet; the utilities cannot be built until they do (tools/signing/CMakeLists.txt).
if(NOT VARNELLO_TOOL_TRUST_ANCHORS STREQUAL "" AND NOT EXISTS "${VARNELLO_TOOL_TRUST_ANCHORS}")
  message(STATUS "VARNELLO_TOOL_TRUST_ANCHORS: ${VARNELLO_TOOL_TRUST_ANCHORS} does not exist yet; "
                 "build varnello-release, make the signing identity with it (the walkthrough's "
                 "identity step), then build the rest")
endif()
# Every bundle laid out from this build carries that trust to its users.
if(NOT VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES STREQUAL "")
  message(WARNING "The installer of this build trusts the certificate authorities in "
                  "${VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES} (VARNELLO_DOWNLOAD_CERTIFICATE_"
                  "AUTHORITIES) for its download, besides the system's, and so does every bundle "
                  "made from it. Right for trying a release from a local server; build the "
                  "installer that users receive without it.")
endif()

# Where the installer bundle lies, in the build tree as under an installation prefix: the release
# tool finds the installer it bundles relative to its own executable.
include(GNUInstallDirs)
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the installation prefix")
  endif()
endforeach()
set(VARNELLO_INSTALLER_BUNDLE_NAME "Install ${VARNELLO_DISPLAY_NAME}.app")
set(VARNELLO_INSTALLER_LIBRARY_DIR "${CMAKE_INSTALL_LIBDIR}/varnello")
cmake_path(RELATIVE_PATH VARNELLO_INSTALLER_LIBRARY_DIR BASE_DIRECTORY "${CMAKE_INSTALL_BINDIR}"
           OUTPUT_VARIABLE VARNELLO_INSTALLER_FROM_RELEASE_TOOL)
set(VARNELLO_RELEASE_TOOL_DIR "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}")
set(VARNELLO_BUNDLE_DIR
    "${PROJECT_BINARY_DIR}/${VARNELLO_INSTALLER_LIBRARY_DIR}/${VARNELLO_INSTALLER_BUNDLE_NAME}")

# The helper that the download runs to learn the desktop's proxy, inside the installer bundle.
set(VARNELLO_PROXY_HELPER "Contents/Helpers/varnello-proxy")

set(VARNELLO_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/config/build_identity.h.in"
               "${VARNELLO_GENERATED_DIR}/build_identity.h" @ONLY)
add_library(varnello_identity INTERFACE)
target_include_directories(varnello_identity INTERFACE "${VARNELLO_GENERATED_DIR}")
