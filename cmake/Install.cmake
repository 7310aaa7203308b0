# The installed shell: one self-contained app folder (the unit an update
# replaces), plus the desktop entry and icons where the desktop finds them.
# The desktop entry names the program by its full path, so install to the
# prefix chosen when configuring (CMAKE_INSTALL_PREFIX; DESTDIR to stage).
# The desktop entry and the icons are named after the identifier, which is
# also the application id the shell registers on the session bus.
include(GNUInstallDirs)
set(ORVANE_PRODUCT_NAME "Orvane")
set(ORVANE_APP_FOLDER "${CMAKE_INSTALL_LIBDIR}/orvane")
set(ORVANE_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${ORVANE_APP_FOLDER}/orvane")

install(TARGETS orvane RUNTIME DESTINATION "${ORVANE_APP_FOLDER}")
# The marker that lets the updater recognise the app folder as this app's
# and replace it: a folder without it (a build folder, /usr/bin) is never
# touched. It holds the identifier and a line feed. It is made in a folder of
# its own, never beside the program in the build folder, which would then
# pass for an installed app.
file(WRITE "${CMAKE_BINARY_DIR}/app-folder/app-identifier" "${ORVANE_IDENTIFIER}\n")
install(FILES "${CMAKE_BINARY_DIR}/app-folder/app-identifier" DESTINATION "${ORVANE_APP_FOLDER}")
install(FILES icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico
        DESTINATION "${ORVANE_APP_FOLDER}/icons")
install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"../${ORVANE_APP_FOLDER}/orvane\" \"\${bin}/orvane\" SYMBOLIC)
    message(STATUS \"Linking: \${bin}/orvane\")")

configure_file(packaging/orvane.desktop.in "${CMAKE_BINARY_DIR}/${ORVANE_IDENTIFIER}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/${ORVANE_IDENTIFIER}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
    string(REPLACE ":" ";" parts "${icon}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "icons/${file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${ORVANE_IDENTIFIER}.png")
endforeach()
