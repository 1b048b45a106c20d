#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows build at the root of a drive: "Q:\" already ends with the
# separator, so the log is "Q:\log\..." (in the header too), not
# "Q:\\log\...". The drive is a letter of the tests' own Wine prefix,
# mapped to a scratch folder for the length of the test.
#
#   drive_root_under_wine.sh RUNNER CARELESS_HOST
set -eu
runner=$1 host=$2
. "$(dirname "$0")/../support/clear_of_midnight.sh"
scratch=$(mktemp -d)
link=
trap '[ -z "$link" ] || rm -f "$link"; rm -rf "$scratch"' EXIT
# The runner's prefix, as the Windows side sees it.
prefix=$("$runner" cmd /c echo %WINEPREFIX% | tr -d '\r')
[ -d "$prefix/dosdevices" ] || { echo "no prefix found ('$prefix')"; exit 77; }
# Taken or not in one step, should another run use the prefix at once.
ln -sn "$scratch" "$prefix/dosdevices/q:" 2>/dev/null ||
  { echo "drive Q: is taken in $prefix"; exit 77; }
link="$prefix/dosdevices/q:"

"$runner" "$host" chdir 'Q:\' open 0 root print 2 a b close >/dev/null 2>"$scratch/err"
[ "$(cat "$scratch/err")" = "open=0" ] || { echo "$(cat "$scratch/err")"; exit 1; }
name="root_$(date +%Y%m%d).log"
[ -f "$scratch/log/$name" ] || { echo "no log/$name in the drive"; ls -R "$scratch"; exit 1; }
first=$(head -n 1 "$scratch/log/$name" | tr -d '\r')
[ "$first" = "Q:\\log\\$name" ] || { printf "the header's path is %s\n" "$first"; exit 1; }
printf "header path %s\n" "$first"
