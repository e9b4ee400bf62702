# Debian packages of the install components, built by CPack (scripts/package.sh builds a
# Release tree configured with the prefix /usr and QUILLON_DEBIAN_DOCS, then runs cpack).
# Dependencies on shared libraries come from dpkg-shlibdeps over the real binaries; the
# lists below name only what the programs run as commands or what helps beside them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR Marovane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@marovane.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service cli)
if(QUILLON_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL console)
endif()

# The Debian revision: 1 for each new upstream version. The changelog's top entry must
# name the same version (lintian compares them).
set(QUILLON_DEBIAN_REVISION 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLON_DEBIAN_REVISION})
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog" _quillon_changelog_top LIMIT_COUNT 1)
if(NOT _quillon_changelog_top MATCHES "^quillon \\(${PROJECT_VERSION}-${QUILLON_DEBIAN_REVISION}\\) ")
  message(WARNING "packaging/debian/changelog does not begin with version ${PROJECT_VERSION}-${QUILLON_DEBIAN_REVISION}: "
    "add an entry before building packages")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# quillon: the service.
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
# iptables-legacy for the shaping rules, groupadd (passwd) for the group "quillon".
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "iptables, passwd")
# netbase: the services database that names remote ports.
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "netbase, quillon-cli")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "quillon-console")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "per-program network traffic monitor and shaper (service)
Quillon sees every TCP and UDP packet of the machine, attributes each one to
the process and connection that own it, keeps per-second rate histories and
hourly usage per program, and limits, delays, prioritises or blocks the
traffic of each program as its users ask.

This package holds the service QLCore (systemd unit QLService.service), its
configuration file and a country database for the remote addresses. It is
managed with qlctl (package quillon-cli) or the desktop console (package
quillon-console), on this machine or over the network.")

# The configuration file is a conffile: upgrades keep the administrator's edits.
if(IS_ABSOLUTE "${QUILLON_INSTALL_CONFDIR}")
  set(QUILLON_CONF_FILE "${QUILLON_INSTALL_CONFDIR}/QLService.conf")
else()
  set(QUILLON_CONF_FILE "${CMAKE_INSTALL_PREFIX}/${QUILLON_INSTALL_CONFDIR}/QLService.conf")
endif()
configure_file(debian/quillon/conffiles.in "${CMAKE_CURRENT_BINARY_DIR}/debian/quillon/conffiles" @ONLY)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_BINARY_DIR}/debian/quillon/conffiles"
  "${CMAKE_CURRENT_SOURCE_DIR}/debian/quillon/postinst"
  "${CMAKE_CURRENT_SOURCE_DIR}/debian/quillon/prerm"
  "${CMAKE_CURRENT_SOURCE_DIR}/debian/quillon/postrm")

# quillon-cli: the terminal client.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME quillon-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "quillon, bash-completion")
set(CPACK_COMPONENT_CLI_DESCRIPTION "per-program network traffic monitor and shaper (terminal client)
qlctl talks to the Quillon service of this machine or another one: a live
table of the programs with their rates, their connections, usage reports as
tables, CSV or JSON, and the limits, delays, priorities and blocks of each
program and of the whole machine.")

# quillon-console: the desktop console.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME quillon-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS "quillon")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "per-program network traffic monitor and shaper (desktop console)
QLGUI manages one or many Quillon services: a live tree of each machine's
programs and connections with rates, charts, host names and countries, usage
reports, a floating graph and a speed display at the panel's edge. Limits,
delays, priorities and blocks are set per program and per machine.")

# A Debian package of a tree configured for another prefix would put the programs under
# it and the configuration below it instead of in /etc: cpack refuses.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "
if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
  message(FATAL_ERROR \"The Debian packages need a tree configured with -DCMAKE_INSTALL_PREFIX=/usr \"
    \"(this one has ${CMAKE_INSTALL_PREFIX}); scripts/package.sh configures one\")
endif()
")

include(CPack)
