# Build-time identity of the installer: who signs the target app, where the system tools live,
# and which manifest (and package prefix) the installer bundle carries.
set(VARNELLO_TARGET_BUNDLE_IDENTIFIER "com.varnello.basic" CACHE STRING
    "Bundle identifier of the target app, required in its code signature")
set(VARNELLO_TEAM_IDENTIFIER "V4RN3LL0B5" CACHE STRING
    "10-character developer team identifier that signs the target app and its package")
# Linux has neither a package utility nor a code-signing utility of its own: there the defaults
# are the ones built in tools/pkgutil and tools/codesign. A macOS build uses the system's.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VARNELLO_DEFAULT_PACKAGE_UTILITY "${PROJECT_BINARY_DIR}/tools/pkgutil/varnello-pkgutil")
  set(VARNELLO_BUILT_CODESIGN_UTILITY "${PROJECT_BINARY_DIR}/tools/codesign/varnello-codesign")
  set(codesign_default "${VARNELLO_BUILT_CODESIGN_UTILITY}")
else()
  set(VARNELLO_DEFAULT_PACKAGE_UTILITY "/usr/sbin/pkgutil")
  set(codesign_default "/usr/bin/codesign")
endif()
set(VARNELLO_PACKAGE_UTILITY "${VARNELLO_DEFAULT_PACKAGE_UTILITY}" CACHE FILEPATH
    "Path of the package utility")
set(VARNELLO_CODESIGN_UTILITY "${codesign_default}" CACHE FILEPATH
    "Path of the code-signing utility")
set(VARNELLO_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/resources/Payload.json" CACHE FILEPATH
    "Manifest that the installer bundle carries as Payload.json")
set(VARNELLO_PACKAGE_PREFIX "" CACHE FILEPATH
    "Optional leading bytes of the package that the installer bundle carries as PackageBase.bin")
set(VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES "" CACHE FILEPATH
    "Optional PEM file of certificate authorities trusted for the download besides the system store")

# Both values end up inside quoted code-signing requirements; refuse anything that could change
# what such a requirement says.
if(NOT VARNELLO_TARGET_BUNDLE_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "VARNELLO_TARGET_BUNDLE_IDENTIFIER must be a reverse-DNS name")
endif()
if(NOT VARNELLO_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "VARNELLO_TEAM_IDENTIFIER must be 10 upper-case letters or digits")
endif()
foreach(tool VARNELLO_PACKAGE_UTILITY VARNELLO_CODESIGN_UTILITY)
  if(NOT IS_ABSOLUTE "${${tool}}" OR "${${tool}}" MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${tool} must be an absolute path without quotes or backslashes")
  endif()
endforeach()
if(NOT EXISTS "${VARNELLO_MANIFEST}")
  message(FATAL_ERROR "VARNELLO_MANIFEST names no file: ${VARNELLO_MANIFEST}")
endif()
if(NOT VARNELLO_PACKAGE_PREFIX STREQUAL "" AND NOT EXISTS "${VARNELLO_PACKAGE_PREFIX}")
  message(FATAL_ERROR "VARNELLO_PACKAGE_PREFIX names no file: ${VARNELLO_PACKAGE_PREFIX}")
endif()
# The path lands in a C++ string literal of the generated header.
if(NOT VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES STREQUAL "")
  if(NOT IS_ABSOLUTE "${VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES}"
     OR VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES MATCHES "[\"\\\\\n]"
     OR NOT EXISTS "${VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES}")
    message(FATAL_ERROR "VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES must be an absolute path of an "
                        "existing file, without quotes or backslashes")
  endif()
endif()

set(VARNELLO_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/config/build_identity.h.in"
               "${VARNELLO_GENERATED_DIR}/build_identity.h" @ONLY)
add_library(varnello_identity INTERFACE)
target_include_directories(varnello_identity INTERFACE "${VARNELLO_GENERATED_DIR}")
