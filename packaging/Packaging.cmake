# Installation as a desktop program and the Debian package built from it by CPack.
include(GNUInstallDirs)

# Directories made by the installation get the usual modes, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The docdir default would carry the project's capital letter; Debian names it after the package.
set(BROVENA_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/brovena)

# The program's own data: the description, which the menu's launcher copies into the folder
# it makes and the help menu falls back to; minimal systems drop /usr/share/doc.
set(BROVENA_DATADIR ${CMAKE_INSTALL_DATADIR}/brovena)
set(BROVENA_LAUNCHER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/brovena)

install(TARGETS brovena RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu starts the program through a launcher that finds the program and the description
# from its own folder, so that any prefix works.
file(RELATIVE_PATH BROVENA_BIN_FROM_LAUNCHER ${CMAKE_INSTALL_PREFIX}/${BROVENA_LAUNCHER_DIR}
    ${CMAKE_INSTALL_FULL_BINDIR})
file(RELATIVE_PATH BROVENA_SHARE_FROM_LAUNCHER ${CMAKE_INSTALL_PREFIX}/${BROVENA_LAUNCHER_DIR}
    ${CMAKE_INSTALL_PREFIX}/${BROVENA_DATADIR})
configure_file(packaging/start-from-menu.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/start-from-menu
    @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/packaging/start-from-menu
    DESTINATION ${BROVENA_LAUNCHER_DIR})
# The desktop entry names the launcher by its absolute path, which is known only when
# installing: written then, for the prefix installed to (CPack installs under DESTDIR, so that
# this is the package's own prefix).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
install(CODE "
    string(MD5 prefix_key \"\${CMAKE_INSTALL_PREFIX}\")
    set(entry \"${CMAKE_CURRENT_BINARY_DIR}/packaging/desktop-\${prefix_key}/brovena.desktop\")
    set(BROVENA_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${BROVENA_LAUNCHER_DIR}/start-from-menu\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/brovena.desktop.in\" \"\${entry}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
        TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${entry}\")
")

# The icon's renditions, drawn at build time, and the drawing itself.
foreach(size IN LISTS BROVENA_ICON_SIZES)
    install(FILES ${BROVENA_ICON_DIR}/brovena-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME brovena.png)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/brovena.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION ${BROVENA_DOCDIR})
# The description stays uncompressed: the help menu hands it to the desktop's text viewer.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/Brovena.txt DESTINATION ${BROVENA_DOCDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/Brovena.txt DESTINATION ${BROVENA_DATADIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/examples/Brovena.ini
    DESTINATION ${BROVENA_DOCDIR}/examples)

# The manual page and the changelog go compressed, as Debian wants them; -n keeps the
# archives free of time stamps, so that rebuilding gives the same bytes.
find_program(GZIP_EXE gzip REQUIRED)
configure_file(packaging/brovena.1.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1 @ONLY)
set(BROVENA_COMPRESSED ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1.gz
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1.gz
    COMMAND ${GZIP_EXE} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1
        > ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1 VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${GZIP_EXE} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
        > ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(brovena_docs ALL DEPENDS ${BROVENA_COMPRESSED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/brovena.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${BROVENA_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brovena)
set(CPACK_PACKAGE_VENDOR "Brovena developers")
set(CPACK_PACKAGE_CONTACT "Brovena developers <brovena@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the Qt and C++ libraries the binary links; it cannot see the fonts that
# stand in for the ones the window names, the proportional font Qt's dialogs need (with only
# Liberation, fontconfig gives them Liberation Mono), nor the platform plugins Qt loads at run
# time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-dejavu-core, qt6-qpa-plugins")
# Qt's own texts in the desktop's language, the opener for files, web pages and mail, and
# Qt's Wayland platform, without which a Wayland desktop runs the program through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[keeps copies of chosen files together in one folder
Brovena is a small desktop utility with one Polish-language window. A plain
text list, Brovena.ini, names a set of files; the program copies them into
one folder, the container, and puts them back where they belong, copying a
file only when the one it would replace is not newer. Each command reports
what it did with each entry.]=])

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/")
include(CPack)
