#!/usr/bin/env bash
# Installs the Debian packages on this machine with dpkg -i, checks what they installed and
# that the service runs, removes them with apt-get (the database stays), purges them (it
# goes) and checks that the machine is as it was before. Needs root: exits 77 (skipped)
# otherwise, and also when the machine already holds anything the packages would bring or
# a purge would delete.
#
#   tests/Packaging/PackageInstallTest.sh quillon_*.deb quillon-cli_*.deb quillon-console_*.deb
#
# Where systemd is PID 1 the packages' own unit must be running; elsewhere (a container)
# the packaged QLCore is started by hand with the packaged configuration, on a free port,
# and stopped again. Either way it must find the packaged country database and answer
# "qlctl top --once" for root.
set -euo pipefail

readonly SKIPPED=77
readonly UNIT=QLService.service
readonly DATA_DIR=/var/lib/Marovane/Quillon
readonly CONF=/etc/quillon/QLService.conf
readonly CORE=/usr/sbin/QLCore

say() { echo "PackageInstallTest: $*"; }
fail() {
  echo "PackageInstallTest: FAILED: $*" >&2
  exit 1
}
skip() {
  say "skipped: $*"
  exit "$SKIPPED"
}

(($# > 0)) || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "installing packages needs root"

debs=()
packages=()
for deb in "$@"; do
  [[ -f $deb ]] || fail "no package file $deb"
  debs+=("$(realpath "$deb")")
  packages+=("$(dpkg-deb -f "$deb" Package)")
done
for needed in quillon quillon-cli; do
  [[ " ${packages[*]} " == *" $needed "* ]] || fail "the package $needed is not among $*"
done

# --- the machine before ----------------------------------------------------------------

for package in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -qv '^un'; then
    skip "$package is installed or has configuration files left; purge it first"
  fi
done
[[ -e $DATA_DIR ]] && skip "$DATA_DIR exists; purging the package would delete it"
[[ -e /etc/quillon ]] && skip "/etc/quillon exists; purging the package would delete it"
for deb in "${debs[@]}"; do
  while read -r path; do
    [[ -e $path || -L $path ]] && skip "$path exists; the package would take it over"
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
done

work=$(mktemp -d /tmp/quillon-package-test-XXXXXX)
group_existed=0
getent group quillon >/dev/null && group_existed=1
core_pid=""

# What the packages may touch outside their own files: it must read the same at the end.
snapshot() {
  getent group quillon || true
  # Folders that do not exist are part of the picture too: find names them no file.
  { find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    /etc/quillon /var/lib/Marovane -xdev 2>/dev/null || true; } | sort
  dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | grep -v ' un' || true
}
snapshot >"$work/before"

# Whatever happens, the packages and what they made go again.
cleanup() {
  local rc=$?
  if [[ -n $core_pid ]] && kill -0 "$core_pid" 2>/dev/null; then
    kill -TERM "$core_pid" 2>/dev/null || true
    wait "$core_pid" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | grep -qv '^un'; then
    dpkg --purge "${packages[@]}" >>"$work/dpkg.log" 2>&1 || true
  fi
  if ((!group_existed)) && getent group quillon >/dev/null; then
    groupdel quillon || true
  fi
  if ((rc != 0)) && [[ -s $work/dpkg.log ]]; then
    echo "--- dpkg and apt-get output:" >&2
    tail -n 60 "$work/dpkg.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120 "$@" >>"$work/dpkg.log" 2>&1
}

# A port nobody listens on, TCP and UDP.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Htuln "sport = :$port" | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port found"
}

# --- install ---------------------------------------------------------------------------

say "installing ${packages[*]}"
since=$(date '+%Y-%m-%d %H:%M:%S')
dpkg -i "${debs[@]}" >>"$work/dpkg.log" 2>&1 || fail "dpkg -i failed"
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package") == "ii " ]] || fail "$package is not installed"
done

# The files of each package where they belong.
expect_file() { [[ -f $1 ]] || fail "$1 is missing"; }
for file in "$CORE" /usr/bin/qlctl "$CONF" "/lib/systemd/system/$UNIT" \
  /usr/share/man/man8/QLCore.8.gz /usr/share/man/man1/qlctl.1.gz /usr/share/bash-completion/completions/qlctl \
  /usr/share/doc/quillon/copyright /usr/share/doc/quillon-cli/copyright; do
  expect_file "$file"
done
if [[ " ${packages[*]} " == *" quillon-console "* ]]; then
  for file in /usr/bin/QLGUI /usr/share/man/man1/QLGUI.1.gz /usr/share/applications/QLGUI.desktop \
    /usr/share/metainfo/com.marovane.Quillon.metainfo.xml /usr/share/icons/hicolor/48x48/apps/quillon.png \
    /usr/share/icons/hicolor/scalable/apps/quillon.svg; do
    expect_file "$file"
  done
fi
geo=$(find /usr/share/quillon -maxdepth 1 -name '*.mmdb' | sort | head -n 1)
[[ -n $geo ]] || fail "no country database in /usr/share/quillon"
grep -qx "ExecStart=\"$CORE\"" "/lib/systemd/system/$UNIT" || fail "the unit does not run $CORE"
grep -qx 'LocalOnly=1' "$CONF" || fail "$CONF does not hold LocalOnly=1"
if command -v systemd-analyze >/dev/null; then
  errors=$(systemd-analyze verify --man=no "/lib/systemd/system/$UNIT" 2>&1) || fail "the unit does not verify: $errors"
fi
dpkg-query -W -f='${Conffiles}\n' quillon | grep -q "^ $CONF " || fail "$CONF is not a conffile"
for page in QLCore qlctl; do
  errors=$(man --warnings=w -P cat "$page" 2>&1 >/dev/null) || fail "man $page failed: $errors"
  [[ -z $errors ]] || fail "man $page warns: $errors"
done

# What the maintainer scripts made: the group, the data folder, the enabled unit.
gid=$(getent group quillon | cut -d: -f3) || fail "the group quillon is missing"
((gid < 1000)) || fail "the group quillon is no system group (gid $gid)"
[[ -d $DATA_DIR && $(stat -c '%a %U' "$DATA_DIR") == "700 root" ]] ||
  fail "$DATA_DIR is not a folder of mode 700 owned by root"
[[ -L /etc/systemd/system/multi-user.target.wants/$UNIT ]] || fail "$UNIT is not enabled"
say "installed: files, conffile, group quillon (gid $gid), $DATA_DIR (0700), $UNIT enabled"

# --- the service runs ------------------------------------------------------------------

# The table lists QLCore once the service's once-a-second process scan has found it.
check_top() {
  local out
  for _ in $(seq 1 50); do
    out=$(qlctl --host "$1" top --once 2>&1) || fail "qlctl top --once failed: $out"
    grep -q 'PID  NAME ' <<<"$out" || fail "qlctl top --once printed no table: $out"
    grep -q ' QLCore ' <<<"$out" && return 0
    sleep 0.2
  done
  fail "qlctl top --once does not list QLCore: $out"
}

if [[ -d /run/systemd/system ]]; then
  say "systemd runs: the unit must be active"
  for _ in $(seq 1 60); do
    [[ $(systemctl is-active "$UNIT" || true) == active ]] && break
    sleep 1
  done
  [[ $(systemctl is-active "$UNIT" || true) == active ]] ||
    fail "$UNIT is not running: $(systemctl status --no-pager "$UNIT" 2>&1 | tail -n 20)"
  journalctl -u "$UNIT" --since "$since" --no-pager -o cat | grep -qF "Country database: $geo" ||
    fail "QLCore did not report the country database $geo"
  check_top 127.0.0.1:8702
else
  port=$(free_port)
  say "systemd is not PID 1: starting $CORE by hand with $CONF on port $port"
  "$CORE" --config "$CONF" --port "$port" >"$work/core.log" 2>&1 &
  core_pid=$!
  for _ in $(seq 1 300); do
    grep -q 'Quillon engine has started' "$work/core.log" && break
    kill -0 "$core_pid" 2>/dev/null || fail "QLCore ended during its start: $(cat "$work/core.log")"
    sleep 0.2
  done
  grep -q 'Quillon engine has started' "$work/core.log" || fail "QLCore did not start: $(cat "$work/core.log")"
  grep -qF "Country database: $geo" "$work/core.log" ||
    fail "QLCore did not find the country database $geo: $(cat "$work/core.log")"
  check_top "127.0.0.1:$port"
  # LocalOnly=1: the command server listens on loopback only.
  listening=$(ss -Hltn "sport = :$port" | awk '{print $4}')
  [[ -n $listening ]] || fail "nothing listens on port $port"
  while read -r address; do
    [[ $address == 127.0.0.1:$port || $address == "[::1]:$port" ]] || fail "LocalOnly=1, yet QLCore listens on $address"
  done <<<"$listening"
  kill -TERM "$core_pid"
  rc=0
  wait "$core_pid" || rc=$?
  core_pid=""
  ((rc == 0)) || fail "QLCore ended with $rc after SIGTERM: $(tail -n 20 "$work/core.log")"
fi
[[ -f $DATA_DIR/Quillon.DB ]] || fail "QLCore made no database in $DATA_DIR"
say "QLCore ran from the package, found $geo and answered qlctl top --once"

# --- remove: the service stops, the database and the configuration stay ----------------

apt_get remove "${packages[@]}" || fail "apt-get remove failed"
[[ ! -e $CORE ]] || fail "$CORE is still there after removal"
if [[ -d /run/systemd/system ]]; then
  [[ $(systemctl is-active "$UNIT" || true) != active ]] || fail "$UNIT still runs after removal"
fi
for exe in /proc/[0-9]*/exe; do
  [[ $(readlink "$exe" 2>/dev/null || true) == "$CORE"* ]] && fail "a packaged QLCore still runs (${exe%/exe})"
done
[[ -f $DATA_DIR/Quillon.DB ]] || fail "removal deleted the database"
[[ -f $CONF ]] || fail "removal deleted the configuration file"
say "removed: QLCore stopped and gone, database and configuration kept"

# --- purge: everything goes ------------------------------------------------------------

apt_get purge "${packages[@]}" || fail "apt-get purge failed"
[[ ! -e $DATA_DIR ]] || fail "purging left $DATA_DIR"
[[ ! -e /var/lib/Marovane ]] || fail "purging left /var/lib/Marovane"
[[ ! -e /etc/quillon ]] || fail "purging left /etc/quillon"
[[ ! -e /etc/systemd/system/multi-user.target.wants/$UNIT ]] || fail "purging left the unit enabled"
for package in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -qv '^un' && fail "$package is still known to dpkg"
done
getent group quillon >/dev/null || fail "purging removed the group quillon"
say "purged: database, configuration and unit state gone; the group quillon stays"

# The group is the administrator's once made; this test made it, so it goes.
if ((!group_existed)); then
  groupdel quillon || fail "groupdel quillon failed"
fi
snapshot >"$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "the machine is not as it was"
say "passed; the machine is as it was"
