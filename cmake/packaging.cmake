# `cmake --install` rules and the Debian package (CPack). The executable lives in a folder of its
# own, /usr/lib/dravin, because it looks for its tools in resources/lib next to itself before the
# search path; /usr/bin/dravin is a relative link to it, and the link is resolved through
# /proc/self/exe, so the folder is found whichever name starts it.
if(NOT TARGET dravin)
  return()
endif()

include(GNUInstallDirs)

set(DRAVIN_INSTALL_APPDIR "lib/dravin")
set(DRAVIN_APPLICATION_ID "app.brevano.dravin")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dravin RUNTIME DESTINATION "${DRAVIN_INSTALL_APPDIR}")
# Where bundled tools would go; the program looks here first, then on PATH.
install(DIRECTORY DESTINATION "${DRAVIN_INSTALL_APPDIR}/resources/lib")

set(_dravin_link "${CMAKE_CURRENT_BINARY_DIR}/packaging/dravin")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packaging")
file(CREATE_LINK "../${DRAVIN_INSTALL_APPDIR}/dravin" "${_dravin_link}" SYMBOLIC)
install(FILES "${_dravin_link}" DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${CMAKE_SOURCE_DIR}/assets/${DRAVIN_APPLICATION_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${CMAKE_SOURCE_DIR}/assets/dravin-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${DRAVIN_APPLICATION_ID}.png")
endforeach()

# The licence texts of the npm packages compiled into the page, read from frontend/node_modules.
set(_dravin_frontend "${CMAKE_SOURCE_DIR}/frontend")
set(_dravin_licences "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright")
add_custom_command(
  OUTPUT "${_dravin_licences}"
  COMMAND "${DRAVIN_NODE}" "${CMAKE_SOURCE_DIR}/scripts/gather-licenses.mjs"
          "${_dravin_frontend}" "${_dravin_licences}" tailwindcss
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gather-licenses.mjs" "${_dravin_frontend}/package.json"
          "${_dravin_frontend}/package-lock.json"
  COMMENT "Gathering the licence texts of the page's packages"
  VERBATIM)
add_custom_target(dravin_licences ALL DEPENDS "${_dravin_licences}")
install(FILES "${_dravin_licences}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The changelog names the package's maintainer, a build setting; its newest entry must be this
# version. Debian wants both it and the manual page compressed with gzip -9n (no name, no time),
# which also keeps the package the same from build to build.
file(STRINGS "${CMAKE_SOURCE_DIR}/assets/changelog.in" _dravin_changelog_top LIMIT_COUNT 1)
if(NOT _dravin_changelog_top MATCHES "^dravin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "assets/changelog.in begins with \"${_dravin_changelog_top}\"; its newest entry must be for version ${PROJECT_VERSION}")
endif()
find_program(DRAVIN_GZIP gzip REQUIRED)
set(_dravin_package_docs)
foreach(doc "changelog.in;changelog" "dravin.1.in;dravin.1")
  list(GET doc 0 _source)
  list(GET doc 1 _name)
  set(_plain "${CMAKE_CURRENT_BINARY_DIR}/packaging/${_name}")
  configure_file("${CMAKE_SOURCE_DIR}/assets/${_source}" "${_plain}" @ONLY)
  add_custom_command(
    OUTPUT "${_plain}.gz"
    COMMAND "${DRAVIN_GZIP}" -9nkf "${_plain}"
    DEPENDS "${_plain}"
    VERBATIM)
  list(APPEND _dravin_package_docs "${_plain}.gz")
endforeach()
add_custom_target(dravin_package_docs ALL DEPENDS ${_dravin_package_docs})
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/dravin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dravin")
set(CPACK_PACKAGE_VENDOR "Dravin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "iOS app installer for iPhones connected by USB")
# CPack puts the summary above it and indents each line by one space, which Debian shows as it
# stands: a line here stays within 79 characters.
set(CPACK_PACKAGE_DESCRIPTION [=[
Dravin puts iOS apps from the App Store onto an iPhone connected by USB.
You sign in with Apple IDs, pick the iPhone and install apps from the
vendor's catalogue: the current App Store version, or an archived version
from the Apple ID's purchases. It also installs and exports local IPA files,
keeps a cache of downloaded IPAs, watches the iPhone's apps for updates and
updates itself. Its interface is in Russian.

The work is done by the libimobiledevice tools and by the App Store client
ipatool (2.3.1 or newer), which is not packaged for Debian.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DRAVIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The run-time libraries come from dpkg-shlibdeps; the device tools are run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libimobiledevice-utils, ideviceinstaller, usbmuxd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
