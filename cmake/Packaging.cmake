# Debian package through CPack: `cpack --config build/CPackConfig.cmake -G DEB`.
set(CPACK_PACKAGE_NAME velbrook)
set(CPACK_PACKAGE_VENDOR "Korvath")
set(CPACK_PACKAGE_CONTACT "Korvath <velbrook@korvath.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turn an image into a public link")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, invisible to the library scan: the SVG icon and image plugins, libcurl
# (opened at the first transfer), libcrypto (opened when the settings cipher is first used), and
# the toolkit's platform plugins, without which the program cannot open a window: X11's
# (qt6-qpa-plugins) and Wayland's (qt6-wayland); and the SQLite driver of the upload history.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, libcurl4, libssl3, qt6-qpa-plugins, qt6-wayland, libqt6sql6-sqlite")
# The toolkit's own texts (file dialog, standard buttons) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
