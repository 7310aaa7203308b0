# The installed shell: one self-contained app folder (the unit an update
# replaces), plus the desktop entry and icons where the desktop finds them.
# The desktop entry and the icons are named after the identifier, which is
# also the application id the shell registers on the session bus and its
# windows' class.
include(GNUInstallDirs)
set(ORVANE_PRODUCT_NAME "Orvane")
set(ORVANE_APP_FOLDER "${CMAKE_INSTALL_LIBDIR}/orvane")
# The theme's icon sizes, each with its file in icons/.
set(ORVANE_THEME_ICONS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")

install(TARGETS orvane RUNTIME DESTINATION "${ORVANE_APP_FOLDER}")
# A package manager installs and updates a package-managed build: it gets
# neither the update helper nor the marker and polkit action of
# install-updates.cmake, which a staged install (DESTDIR) skips too.
if(NOT ORVANE_PACKAGE_MANAGED)
    # The program that installs an update as root, beside the shell: in a
    # root-owned app folder, where no member can change it.
    install(TARGETS orvane-install-update RUNTIME DESTINATION "${ORVANE_APP_FOLDER}")
    # The marker holds the identifier and a line feed. It is made in a
    # folder of its own, never beside the program in the build folder, which
    # would then pass for an installed app.
    file(WRITE "${CMAKE_BINARY_DIR}/app-folder/app-identifier" "${ORVANE_IDENTIFIER}\n")
    configure_file(cmake/install-updates.cmake.in "${CMAKE_BINARY_DIR}/install-updates.cmake" @ONLY)
    install(SCRIPT "${CMAKE_BINARY_DIR}/install-updates.cmake")
    # The member's own install from the release archive, which is this app
    # folder packed: `install` lays it out under ~/.local, `uninstall` (the
    # same script) removes it, and the desktop entry it writes is this one
    # with the installed program's path.
    list(JOIN ORVANE_THEME_ICONS " " orvane_theme_icons)
    configure_file(packaging/install-for-member.sh.in "${CMAKE_BINARY_DIR}/app-folder/install" @ONLY)
    foreach(name IN ITEMS install uninstall)
        install(PROGRAMS "${CMAKE_BINARY_DIR}/app-folder/install" DESTINATION "${ORVANE_APP_FOLDER}"
                RENAME "${name}")
    endforeach()
    set(ORVANE_INSTALLED_PROGRAM orvane)
    configure_file(packaging/orvane.desktop.in "${CMAKE_BINARY_DIR}/app-folder/${ORVANE_IDENTIFIER}.desktop" @ONLY)
    unset(ORVANE_INSTALLED_PROGRAM)
    install(FILES "${CMAKE_BINARY_DIR}/app-folder/${ORVANE_IDENTIFIER}.desktop" DESTINATION "${ORVANE_APP_FOLDER}")
endif()
install(FILES icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico
        DESTINATION "${ORVANE_APP_FOLDER}/icons")
install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"../${ORVANE_APP_FOLDER}/orvane\" \"\${bin}/orvane\" SYMBOLIC)
    message(STATUS \"Linking: \${bin}/orvane\")")

foreach(icon IN LISTS ORVANE_THEME_ICONS)
    string(REPLACE ":" ";" parts "${icon}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "icons/${file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${ORVANE_IDENTIFIER}.png")
endforeach()
# What software centres show of the app (AppStream), beside its entry.
configure_file(packaging/metainfo.xml.in "${CMAKE_BINARY_DIR}/metainfo/${ORVANE_IDENTIFIER}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/metainfo/${ORVANE_IDENTIFIER}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Last, so that the icons are in place when the desktop learns of the entry.
configure_file(cmake/install-desktop-entry.cmake.in "${CMAKE_BINARY_DIR}/install-desktop-entry.cmake" @ONLY)
install(SCRIPT "${CMAKE_BINARY_DIR}/install-desktop-entry.cmake")
