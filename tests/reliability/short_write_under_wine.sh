#!/bin/sh
# SPDX-License-Identifier: MIT
# A write of the Windows build that falls short leaves no partial line.
# Under Wine a WriteFile past the process's file size limit (RLIMIT_FSIZE,
# SIGXFSZ ignored) writes what fits and fails; the Windows program cannot
# set that limit itself, so this script runs it with one.
#
#   short_write_under_wine.sh RUNNER FAULT_HOST SCENARIO_HOST
set -eu
runner=$1 fault_host=$2 scenario_host=$3
scratch=$(mktemp -d)
trap 'touch "$scratch/done"; wait; rm -rf "$scratch"' EXIT
cd "$scratch"

# Keeps the Wine server up, started without the limit, while the limited
# program runs: a server started under the limit could not save its files.
"$runner" "$scenario_host" wait-for done >/dev/null 2>&1 &

# The header alone, to learn its size; the limited opening writes another.
"$runner" "$fault_host" open 0 full close >/dev/null
log=$(ls log/full_*.log)
header=$(wc -c <"$log")

# Room for the second header, two lines of 27 bytes and 10 bytes of a third.
limit=$((2 * header + 2 * 27 + 10))
(trap '' XFSZ; exec prlimit --fsize="$limit" "$runner" "$fault_host" open 0 full \
  print 2 line 0 print 2 line 1 print 2 line 2 print 2 line 3 close) >/dev/null
size=$(wc -c <"$log")
if [ "$size" -ne $((2 * header + 2 * 27)) ]; then
  echo "after the limited run the log has $size bytes, expected $((2 * header + 2 * 27))"
  od -c "$log" | tail -4
  exit 1
fi
last=$(tail -c 10 "$log" | od -An -c | tr -s ' ')
case "$last" in
  *"l i n e 1 \r \n"*) ;;
  *) echo "the log ends in '$last', not in the whole line 1"; exit 1 ;;
esac

# Without the limit the next line is whole again.
"$runner" "$fault_host" open 0 full print 2 line 5 close >/dev/null
size=$(wc -c <"$log")
if [ "$size" -ne $((3 * header + 3 * 27)) ]; then
  echo "after the last run the log has $size bytes, expected $((3 * header + 3 * 27))"
  exit 1
fi
echo "short write taken back: $header-byte headers, limit $limit"
