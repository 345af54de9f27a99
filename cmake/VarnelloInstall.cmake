# `cmake --install`: the maker's side under a prefix, laid out as the release tool expects
# (build_layout.h): <prefix>/bin/varnello-release, the installer bundle it lays out again at
# <prefix>/lib/varnello/Install <display name>.app (with the utilities it carries), and the two
# utilities in <prefix>/bin for the maker's own use.
install(TARGETS varnello-release varnello-pkgutil varnello-codesign
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The debug files stay in the build (varnello_ship_without_debug_info).
install(DIRECTORY "${VARNELLO_BUNDLE_DIR}" DESTINATION "${VARNELLO_INSTALLER_LIBRARY_DIR}"
        USE_SOURCE_PERMISSIONS PATTERN ".debug" EXCLUDE)
