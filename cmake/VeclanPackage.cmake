# The Debian package, made by CPack from the install rules (scripts/package.sh makes and checks
# it). Debian's own parts of a package are installed like any other file: the copyright and the
# changelog in the documentation folder (docs/CMakeLists.txt), the manual pages in man1.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veclan)
set(CPACK_PACKAGE_CONTACT "veclan developers <maintainers@users.noreply.c-seed-e1070cc7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
veclan stands in for the network adapter through which a Vector home computer
loads a program from the LAN. An emulator connects to it over TCP once for each
of the machine's I/O ports P5, P6 and P7; veclan then sends a ROM image to the
emulated machine in 256-byte blocks, paced by the machine's acknowledgements.

It runs with a small window, or headless from a terminal or a script, and can
send a rebuilt image again as soon as its file changes.

The package also holds veclan-probe, which plays the emulated machine's side of
a load and checks every frame, to test a controller or an emulator's setup.
]=])
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window draws its texts in DejaVu Sans, Bold and semi-condensed, which its panels are sized
# for; the libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")
# Qt's own texts (those of the command line's help, of the file dialog) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped as dh_strip strips (cmake/VeclanPackageStrip.cmake), rather than CPack's plain strip.
set(CPACK_VECLAN_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/VeclanPackageStrip.cmake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Checked when cpack runs (cmake/VeclanPackageChecks.cmake).
set(CPACK_VECLAN_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_VECLAN_CHANGELOG "${CMAKE_SOURCE_DIR}/docs/changelog")
set(CPACK_VECLAN_MAN_PAGES "${CMAKE_SOURCE_DIR}/docs/man/veclan.1" "${CMAKE_SOURCE_DIR}/docs/man/veclan-probe.1"
    "${CMAKE_SOURCE_DIR}/docs/man/ru/veclan.1" "${CMAKE_SOURCE_DIR}/docs/man/ru/veclan-probe.1")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/VeclanPackageChecks.cmake")
include(CPack)
