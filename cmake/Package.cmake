# The Debian package of the game: /usr/bin/rivalon, the SQL tool, the menu entry with the icon in
# several sizes (cut from the login banner), a man page per program and the package's documents.
# `cpack -G DEB` in the build directory (or scripts/package.sh) writes rivalon_<version>_amd64.deb;
# its dependencies come from dpkg-shlibdeps over the installed programs.
set(RIVALON_PACKAGE_MAINTAINER "Rivalon developers <rivalon@rivalon.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(_pkg ${CMAKE_BINARY_DIR}/package)
set(_icon_sizes 16 22 24 32 48 64 128 256)
configure_file(${PROJECT_SOURCE_DIR}/packaging/rivalon.6 ${_pkg}/man/rivalon.6 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/rivalon_sql.1 ${_pkg}/man/rivalon_sql.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_pkg}/doc/changelog @ONLY)

# Debian wants man pages and the changelog compressed with gzip -9n (no name, no time stamp).
set(_gz)
foreach(f man/rivalon.6 man/rivalon_sql.1 doc/changelog)
  add_custom_command(OUTPUT ${_pkg}/${f}.gz
                     COMMAND gzip -9n -c ${_pkg}/${f} > ${_pkg}/${f}.gz
                     DEPENDS ${_pkg}/${f} VERBATIM)
  list(APPEND _gz ${_pkg}/${f}.gz)
endforeach()
add_custom_command(OUTPUT ${_pkg}/icons.stamp
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${_pkg}/icons
                   COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                           $<TARGET_FILE:rivalon_icon>
                           ${PROJECT_SOURCE_DIR}/src/game/resources/banner.png ${_pkg}/icons
                           ${_icon_sizes}
                   COMMAND ${CMAKE_COMMAND} -E touch ${_pkg}/icons.stamp
                   DEPENDS rivalon_icon ${PROJECT_SOURCE_DIR}/src/game/resources/banner.png VERBATIM)
add_custom_target(rivalon_package_files ALL DEPENDS ${_gz} ${_pkg}/icons.stamp)

install(TARGETS rivalon rivalon_sql RUNTIME DESTINATION bin)
# Debian keeps games under /usr/games; the game stays /usr/bin/rivalon and is found there too.
file(CREATE_LINK ../bin/rivalon ${_pkg}/rivalon-games-link SYMBOLIC)
install(FILES ${_pkg}/rivalon-games-link DESTINATION games RENAME rivalon)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/rivalon.desktop DESTINATION share/applications)
install(DIRECTORY ${_pkg}/icons/ DESTINATION share/icons/hicolor)
install(FILES ${_pkg}/man/rivalon.6.gz DESTINATION share/man/man6)
install(FILES ${_pkg}/man/rivalon_sql.1.gz DESTINATION share/man/man1)
install(FILES ${_pkg}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/rivalon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rivalon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${RIVALON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RIVALON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library lookup finds it: Qt's platform plugins (xcb, wayland), without
# which the window cannot open (libqt6gui6 only recommends them).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "player-against-player arena game
Rivalon is a desktop game with a Portuguese user interface: players register,
create one character, see a ranking and fight random opponents in a dice combat
told line by line. The game talks to its MySQL-protocol database directly; the
server it plays on is fixed when the package is built.
.
The package also holds rivalon_sql, a command-line SQL client on the game's own
protocol client.")
include(CPack)
