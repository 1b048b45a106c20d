#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the .deb in PACKAGES with dpkg -i, runs the installed qlog (and
# asks qlog-retain its version) and purges the package again. It changes
# the machine, so it runs only where CI is "true"; elsewhere it reports
# itself skipped (exit 77).
#   installed_package.sh PACKAGES WORK VERSION
set -eu
packages=$1 work=$2 version=$3

if [ "${CI:-}" != true ]; then
  echo "skipped: installs a package system-wide, so it runs only where CI=true"
  exit 77
fi
if dpkg-query -W -f='${Status}' quillet 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a quillet package is installed on this machine already; left as it is"
  exit 77
fi
set -- "$packages"/quillet_"$version"_*.deb
deb=$1
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

trap '$sudo dpkg --purge quillet >/dev/null' EXIT
$sudo dpkg -i "$deb"

fail() { echo "FAILED: $*"; exit 1; }
[ "$(command -v qlog)" = /usr/bin/qlog ] || fail "qlog is not /usr/bin/qlog on PATH"
[ "$(qlog --version)" = "qlog (quillet) $version" ] || fail "qlog --version: $(qlog --version)"
[ "$(pkg-config --modversion quillet)" = "$version" ] || fail "pkg-config does not find quillet"
[ "$(command -v qlog-retain)" = /usr/bin/qlog-retain ] || fail "qlog-retain is not on PATH"
[ "$(qlog-retain --version)" = "qlog-retain (quillet) $version" ] ||
  fail "qlog-retain --version: $(qlog-retain --version)"
[ "$(qlog-read --version)" = "qlog-read (quillet) $version" ] || fail "qlog-read --version"
[ -f /usr/share/quillet/lnav/quillet_log.json ] || fail "no lnav format in /usr/share/quillet/lnav"

. "$(dirname "$0")/../support/clear_of_midnight.sh"  # the log is named by today's date
rm -rf "$work"
mkdir -p "$work"
cd "$work"
work=$(pwd -P)  # as the log names it
printf 'nightly job started\nstep 1\tdone\n' | qlog -l wrn installed >echo.txt
printf 'nightly job started   \r\nstep 1   done\r\n' >expected-echo.txt
cmp echo.txt expected-echo.txt || fail "qlog's echo differs"

log=log/installed_$(date +%Y%m%d).log
[ -f "$log" ] || fail "no $log"
# The header block (five lines), then the two messages with their times masked.
printf '%s\r\n' "$work/$log" >expected-path.txt
head -n 1 "$log" | cmp - expected-path.txt || fail "the header does not name $work/$log"
tail -n +6 "$log" | sed 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]   /TT:TT:TT   /' >lines.txt
printf 'TT:TT:TT   WRN   nightly job started   \r\nTT:TT:TT   WRN   step 1   done\r\n' \
  >expected-lines.txt
cmp lines.txt expected-lines.txt || fail "the log's lines differ: $(cat -A lines.txt)"
echo "installed, ran /usr/bin/qlog; purging the package again"
