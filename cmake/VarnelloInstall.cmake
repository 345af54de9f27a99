# `cmake --install`: the maker's side under a prefix, laid out as the release tool expects
# (build_layout.h): <prefix>/bin/varnello-release, the installer bundle it lays out again at
# <prefix>/lib/varnello/Install <display name>.app (with the utilities it carries), and the two
# utilities in <prefix>/bin for the maker's own use, with the three tools' manual pages in
# <prefix>/share/man/man1.
install(TARGETS varnello-release varnello-pkgutil varnello-codesign
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The debug files stay in the build (varnello_ship_without_debug_info); a .debug folder that an
# older build left beside a program is not installed either.
install(DIRECTORY "${VARNELLO_BUNDLE_DIR}" DESTINATION "${VARNELLO_INSTALLER_LIBRARY_DIR}"
        USE_SOURCE_PERMISSIONS PATTERN ".debug" EXCLUDE)

# The manual pages, made from each tool's own --help at build time (cmake/ManualPage.cmake).
set(VARNELLO_MANUAL_DIR "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1")
set(manual_pages "")
foreach(tool IN ITEMS varnello-release varnello-pkgutil varnello-codesign)
  set(page "${VARNELLO_MANUAL_DIR}/${tool}.1")
  add_custom_command(OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:${tool}>" -DNAME=${tool} "-DOUTPUT=${page}"
            -P "${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake"
    DEPENDS ${tool} "${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake" VERBATIM)
  list(APPEND manual_pages "${page}")
endforeach()
add_custom_target(varnello_manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
