#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows build refuses a FIFO or a device at the log's path (Wine
# shows the program what is there on the Linux side, which a Windows
# program cannot make itself): the failure message and 1, no hang.
#
#   not_a_file_under_wine.sh RUNNER SCENARIO_HOST
set -eu
runner=$1 scenario_host=$2
. "$(dirname "$0")/../support/clear_of_midnight.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir log
date=$(date +%Y%m%d)
mkfifo "log/fifo_$date.log"
ln -s /dev/null "log/device_$date.log"
# The GBK failure message and the echo, through a text-mode stdout.
printf '\316\336\267\250\264\264\275\250\310\325\326\276\316\304\274\376!\r\n' >expected
printf 'a   b\r\r\n' >>expected
for kind in fifo device; do
  if ! timeout 60 "$runner" "$scenario_host" open 0 "$kind" print 2 a b close >out 2>err; then
    echo "$kind: the host failed or hung: $(cat err)"
    exit 1
  fi
  [ "$(cat err)" = "open=1" ] || { echo "$kind: $(cat err)"; exit 1; }
  cmp expected out || { echo "$kind: stdout"; od -c out; exit 1; }
done
[ "$(ls log | wc -l)" -eq 2 ] || { echo "new files in log: $(ls log)"; exit 1; }
echo "a FIFO and a device refused"
