# `cmake --install`: the maker's side under a prefix, laid out as the release tool expects
# (build_layout.h): <prefix>/bin/varnello-release, the installer bundle it lays out again at
# <prefix>/lib/varnello/Install <display name>.app (with the utilities it carries), and the two
# utilities in <prefix>/bin for the maker's own use, with the three tools' manual pages in
# <prefix>/share/man/man1.

# The manual pages, made from each tool's own --help at build time, with the sections of
# docs/manual/<tool>.roff that the help has no room for (cmake/ManualPage.cmake).
set(VARNELLO_MANUAL_DIR "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1")
set(manual_pages "")
foreach(tool IN ITEMS varnello-release varnello-pkgutil varnello-codesign)
  set(page "${VARNELLO_MANUAL_DIR}/${tool}.1")
  set(extra "${PROJECT_SOURCE_DIR}/docs/manual/${tool}.roff")
  add_custom_command(OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:${tool}>" -DNAME=${tool} "-DOUTPUT=${page}"
            "-DEXTRA=${extra}" -P "${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake"
    DEPENDS ${tool} "${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake" "${extra}" VERBATIM)
  list(APPEND manual_pages "${page}")
endforeach()
add_custom_target(varnello_manual_pages ALL DEPENDS ${manual_pages})

# Everything that is installed, built by one target: a build of this target alone (what the
# example-maker preset builds) is one that installs; `all` builds it too.
add_custom_target(varnello_maker_side)
add_dependencies(varnello_maker_side varnello-release varnello-pkgutil varnello-codesign
                 varnello-installer installer_bundle_libraries varnello_manual_pages)

# A build of some targets only would otherwise install part of the tree and then stop at the
# first file it lacks: the installation first checks that every file is there, and otherwise
# installs nothing and says how to build them.
set(missing_check "set(missing \"\")\n")
# A bundle that is to carry its libraries is complete only once it does.
set(carried_listing "")
if(VARNELLO_CARRY_LIBRARIES)
  set(carried_listing "${VARNELLO_BUNDLE_DIR}/Contents/Frameworks/carried-libraries.txt")
endif()
foreach(file IN ITEMS "$<TARGET_FILE:varnello-release>" "$<TARGET_FILE:varnello-pkgutil>"
                      "$<TARGET_FILE:varnello-codesign>" "$<TARGET_FILE:varnello-installer>"
                      ${manual_pages} ${carried_listing})
  string(APPEND missing_check "if(NOT EXISTS [[${file}]])\n  list(APPEND missing [[${file}]])\nendif()\n")
endforeach()
install(CODE "${missing_check}
if(missing)
  list(GET missing 0 first)
  message(FATAL_ERROR \"nothing installed: \${first} is not built; build the maker's side first: \"
                      \"cmake --build ${PROJECT_BINARY_DIR} --target varnello_maker_side\")
endif()")

install(TARGETS varnello-release varnello-pkgutil varnello-codesign
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The debug files stay in the build (varnello_ship_without_debug_info); a .debug folder that an
# older build left beside a program is not installed either.
install(DIRECTORY "${VARNELLO_BUNDLE_DIR}" DESTINATION "${VARNELLO_INSTALLER_LIBRARY_DIR}"
        USE_SOURCE_PERMISSIONS PATTERN ".debug" EXCLUDE)
install(FILES ${manual_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
