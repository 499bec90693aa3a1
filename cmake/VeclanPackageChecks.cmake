# Read by cpack before it makes the package: refuses a package that would be built wrong.

# The install paths come from GNUInstallDirs at configure time. Only a build configured for /usr
# puts the window module in Debian's multiarch folder, /usr/lib/<triplet>/veclan/; from a
# /usr/local build it would land straight under /usr/lib, where CPack takes it for a public
# library and calls ldconfig for it.
if(NOT CPACK_VECLAN_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
    message(FATAL_ERROR "The package is made from a build configured with "
            "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}, not ${CPACK_VECLAN_INSTALL_PREFIX} "
            "(bash scripts/package.sh does that).")
endif()

# The changelog's latest entry and the manual pages' headers name the version that the package
# gets.
file(STRINGS "${CPACK_VECLAN_CHANGELOG}" _latest LIMIT_COUNT 1)
if(NOT _latest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "docs/changelog has no entry for ${CPACK_PACKAGE_VERSION} at the top: ${_latest}")
endif()
foreach(_page IN LISTS CPACK_VECLAN_MAN_PAGES)
    file(STRINGS "${_page}" _header REGEX "^\\.TH " ENCODING UTF-8)
    if(NOT _header MATCHES " \"veclan ${CPACK_PACKAGE_VERSION}\" ")
        message(FATAL_ERROR "${_page}: the .TH line does not name veclan ${CPACK_PACKAGE_VERSION}: ${_header}")
    endif()
endforeach()
