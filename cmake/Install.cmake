# The installed shell: one self-contained app folder (the unit an update
# replaces), plus the desktop entry and icons where the desktop finds them.
# The desktop entry and the icons are named after the identifier, which is
# also the application id the shell registers on the session bus and its
# windows' class.
include(GNUInstallDirs)
set(ORVANE_PRODUCT_NAME "Orvane")
set(ORVANE_APP_FOLDER "${CMAKE_INSTALL_LIBDIR}/orvane")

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
endif()
install(FILES icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico
        DESTINATION "${ORVANE_APP_FOLDER}/icons")
install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"../${ORVANE_APP_FOLDER}/orvane\" \"\${bin}/orvane\" SYMBOLIC)
    message(STATUS \"Linking: \${bin}/orvane\")")

foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
    string(REPLACE ":" ";" parts "${icon}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "icons/${file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${ORVANE_IDENTIFIER}.png")
endforeach()
# Last, so that the icons are in place when the desktop learns of the entry.
configure_file(cmake/install-desktop-entry.cmake.in "${CMAKE_BINARY_DIR}/install-desktop-entry.cmake" @ONLY)
install(SCRIPT "${CMAKE_BINARY_DIR}/install-desktop-entry.cmake")
