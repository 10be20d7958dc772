# The Debian package marvik_<Version>_<arch>.deb, built by
#   cmake --build --preset release --target package
# It holds the static binary as /usr/bin/marvik, the man pages of
# cmake/Docs.cmake, the bash completion, README, copyright and changelog.
set(packageMaintainer "marvik maintainers <marvik@example.com>" CACHE STRING
    "Maintainer field of the Debian package: name <address>")

set(MARVIK_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)

# dpkg takes Version as the package version; refuse one that it would not.
if(Version MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
  set(MARVIK_PACKAGE_PROBLEM "")
else()
  set(MARVIK_PACKAGE_PROBLEM
      "Version '${Version}' is no Debian package version: it must start with a digit and hold only letters, digits, '.', '+', '~' and '-'")
endif()
if(NOT TARGET marvik_man)
  set(MARVIK_PACKAGE_PROBLEM "scdoc is missing: install it (apt-get install scdoc) and configure again")
endif()
if(MARVIK_PACKAGE_PROBLEM)
  install(CODE "message(FATAL_ERROR [[${MARVIK_PACKAGE_PROBLEM}]])")
endif()

# A changelog entry for the configured version (SOURCE_DATE_EPOCH fixes its date).
string(TIMESTAMP MARVIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog.Debian.in
               ${MARVIK_PACKAGE_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${MARVIK_PACKAGE_DIR}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${MARVIK_PACKAGE_DIR}/changelog.Debian
  DEPENDS ${MARVIK_PACKAGE_DIR}/changelog.Debian
  VERBATIM)
add_custom_target(marvik_changelog ALL DEPENDS ${MARVIK_PACKAGE_DIR}/changelog.Debian.gz)

# Debian's modes whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS marvik RUNTIME DESTINATION bin)
install(FILES ${MARVIK_MAN_DIR}/marvik.1.gz DESTINATION share/man/man1)
install(FILES ${MARVIK_MAN_DIR}/marvik-config.5.gz DESTINATION share/man/man5)
install(FILES contrib/bash-completion/marvik DESTINATION share/bash-completion/completions)
install(FILES doc/lintian-overrides DESTINATION share/lintian/overrides RENAME marvik)
install(FILES README.md doc/copyright ${MARVIK_PACKAGE_DIR}/changelog.Debian.gz
        DESTINATION share/doc/marvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marvik)
set(CPACK_PACKAGE_VERSION ${Version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_PACKAGE_CONTACT ${packageMaintainer})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${packageMaintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The port checks call lsof; Podman itself comes from "marvik install".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lsof)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run containers as Quadlet services of rootless Podman")
# CPack puts the summary in front of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "marvik reads one declarative YAML document (init commands, variables, an
optional pod and containers), writes Podman Quadlet units for the service
account containeruser, has its systemd user manager start them and checks
that every container service is active. It can also run the same document
directly with Podman, delete containers and pods, update itself, and install
and verify Podman on Ubuntu 22.04 and 24.04 hosts.")
include(CPack)
