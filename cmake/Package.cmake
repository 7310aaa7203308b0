# The Debian package of a package-managed build: `cpack` in the build folder
# packs what `cmake --install` lays out under the configured prefix (/usr for
# a package), staged under DESTDIR, so the package carries exactly the files
# of every other install and none of a self-updating one's. dpkg-shlibdeps
# computes the dependencies from the program's libraries.
set(ORVANE_PACKAGE_MAINTAINER "Orvane Org <desktop@orvane.app>" CACHE STRING
    "The Debian package's maintainer: a name and an address")

# The package's documents: the copyright in Debian's machine-readable format,
# and the changelog Debian policy asks every package for, which names the
# release.
set(ORVANE_PACKAGE_DOCS "${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}")
install(FILES packaging/copyright DESTINATION "${ORVANE_PACKAGE_DOCS}")
# The semantic version in Debian's terms: a pre-release comes before its
# release as "~" orders it, build metadata follows "+", and a "-" within
# either becomes "." (Debian reads the last "-" as a packaging revision).
string(REGEX MATCH "^([^+-]*)(-([^+]*))?(\\+(.*))?$" orvane_version_parts "${ORVANE_VERSION}")
string(REPLACE "-" "." orvane_pre_release "${CMAKE_MATCH_3}")
string(REPLACE "-" "." orvane_build_metadata "${CMAKE_MATCH_5}")
set(ORVANE_PACKAGE_VERSION "${CMAKE_MATCH_1}")
if(NOT orvane_pre_release STREQUAL "")
    string(APPEND ORVANE_PACKAGE_VERSION "~${orvane_pre_release}")
endif()
if(NOT orvane_build_metadata STREQUAL "")
    string(APPEND ORVANE_PACKAGE_VERSION "+${orvane_build_metadata}")
endif()
# The date of the source's last change when the build says it (as
# reproducible builds do), else the time of configuring.
string(TIMESTAMP orvane_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${CMAKE_BINARY_DIR}/package/changelog"
     "${PROJECT_NAME} (${ORVANE_PACKAGE_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${ORVANE_VERSION}.\n\n"
     " -- ${ORVANE_PACKAGE_MAINTAINER}  ${orvane_changelog_date}\n")
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9nc INPUT_FILE "${CMAKE_BINARY_DIR}/package/changelog"
                OUTPUT_FILE "${CMAKE_BINARY_DIR}/package/changelog.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not compress the package's changelog")
endif()
install(FILES "${CMAKE_BINARY_DIR}/package/changelog.gz" DESTINATION "${ORVANE_PACKAGE_DOCS}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${ORVANE_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvane Org")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop app of Orvane")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Chat sessions, agents and projects of the hosted Orvane app in a window of\n"
       "its own, with back and forward buttons and a search chip in its title bar,\n"
       "a tray menu listing the sessions that need you, orvane: links that open\n"
       "the app, and downloads saved to the Downloads folder.\n"
       "\n"
       "Updates come with the system's packages.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANE_APP_URL}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The install runs with DESTDIR set and the configured prefix, as a
# distribution stages its packages: the desktop entry then names the program
# where the package puts it, and no cache of the system's is written into
# the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
include(CPack)
