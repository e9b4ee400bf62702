# Where `cmake --install` and the Debian packages put each file.
#
# Destinations are relative to the install prefix wherever the file belongs below it, so
# `cmake --install build --prefix DIR` lays out the same tree under DIR. The machine-wide
# folders outside /usr (the configuration in /etc, systemd's unit folder) follow
# GNUInstallDirs' rule for /etc: absolute when the prefix is /usr (the packages), below
# the prefix otherwise. A packager may name either folder instead.
include(GNUInstallDirs)

set(QUILLON_CONFDIR "" CACHE STRING
  "Folder of QLService.conf; empty: /etc/quillon for the prefix /usr, else etc/quillon below the prefix")
set(QUILLON_UNITDIR "" CACHE STRING
  "Folder of the systemd unit; empty: systemd's own for the prefix /usr, else lib/systemd/system below the prefix")

if(QUILLON_CONFDIR)
  set(QUILLON_INSTALL_CONFDIR "${QUILLON_CONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(QUILLON_INSTALL_CONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/quillon")
else()
  set(QUILLON_INSTALL_CONFDIR "${CMAKE_INSTALL_SYSCONFDIR}/quillon")
endif()

if(QUILLON_UNITDIR)
  set(QUILLON_INSTALL_UNITDIR "${QUILLON_UNITDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  # The folder systemd itself names (/lib/systemd/system on Debian 12).
  pkg_get_variable(QUILLON_INSTALL_UNITDIR systemd systemdsystemunitdir)
  if(NOT QUILLON_INSTALL_UNITDIR)
    set(QUILLON_INSTALL_UNITDIR /lib/systemd/system)
  endif()
else()
  set(QUILLON_INSTALL_UNITDIR lib/systemd/system)
endif()

# QLCore's program folder, and the data folder of its country database. QLCore finds the
# database through the path from the one to the other, so the installed tree may move.
set(QUILLON_INSTALL_SBINDIR "${CMAKE_INSTALL_SBINDIR}")
set(QUILLON_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/quillon")
file(RELATIVE_PATH QUILLON_GEO_RELDIR "${CMAKE_INSTALL_FULL_SBINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/quillon")

# Where bash-completion loads a command's completion on first use (it searches the XDG
# data folders, so /usr/local/share works as well as /usr/share).
set(QUILLON_INSTALL_COMPLETIONDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
