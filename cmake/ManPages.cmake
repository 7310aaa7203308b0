# The manual pages of the installed commands, made by help2man from each
# program's own --help and --version: one source, so that a page never
# disagrees with its program. Compressed as Debian installs manual pages
# (gzip -9n: no name, no time stamp). Without help2man (Debian's help2man)
# the build says so and installs none.
find_program(ORVANE_HELP2MAN help2man)
find_program(ORVANE_GZIP gzip)
if(CMAKE_CROSSCOMPILING)
    message(STATUS "Cross-compiling: no manual pages, as help2man runs the programs")
elseif(NOT ORVANE_HELP2MAN OR NOT ORVANE_GZIP)
    message(STATUS "help2man or gzip not found (Debian's help2man and gzip): no manual pages")
endif()

# orvane_man_page(PROGRAM DESCRIPTION): PROGRAM.1.gz, made each time the
# program is built, so that whatever builds the program builds its page;
# DESCRIPTION is the page's one line in the NAME section. Called where the
# program's target is defined.
function(orvane_man_page program description)
    if(CMAKE_CROSSCOMPILING OR NOT ORVANE_HELP2MAN OR NOT ORVANE_GZIP)
        return()
    endif()
    set(page "${CMAKE_BINARY_DIR}/man/${program}.1")
    add_custom_command(
        TARGET ${program} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
        COMMAND "${ORVANE_HELP2MAN}" --no-info --section=1 "--name=${description}"
                "--output=${page}" "$<TARGET_FILE:${program}>"
        COMMAND "${ORVANE_GZIP}" -9nf "${page}"
        COMMENT "Making the manual page ${program}(1)"
        VERBATIM)
    install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()
