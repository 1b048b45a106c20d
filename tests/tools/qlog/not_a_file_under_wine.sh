#!/bin/sh
# SPDX-License-Identifier: MIT
# qlog.exe names what stands at the log's path when it is no file: a
# named pipe, a device and a folder, made on the Linux side (a Windows
# program cannot make the first two itself), each with exit status 1.
# Wine shows a Unix socket to a Windows program as something that cannot
# be opened at all, and so it is named.
#
#   not_a_file_under_wine.sh RUNNER QLOG
set -eu
runner=$1 qlog=$2
. "$(dirname "$0")/../../support/clear_of_midnight.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir log
date=$(date +%Y%m%d)
mkfifo "log/fifo_$date.log"
ln -s /dev/null "log/device_$date.log"
mkdir "log/folder_$date.log"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "log/socket_$date.log"
status=0
check() {
  name=$1 words=$2
  code=0
  timeout 60 "$runner" "$qlog" "$name" text >out 2>err || code=$?
  path="Z:$(pwd | tr / '\\')\\log\\${name}_$date.log"
  expected="qlog: cannot open the log $path: it is not a regular file but $words"
  if [ "$code" -ne 1 ] || [ "$(cat err)" != "$expected" ]; then
    printf "%s: exit %s, said: %s\n" "$name" "$code" "$(cat err)"
    printf "%s: expected: %s\n" "$name" "$expected"
    status=1
  fi
}
check fifo "a named pipe"
check device "a device"
check folder "a folder"
check socket "something that cannot be opened (system error 433)"
[ "$(ls log | wc -l)" -eq 4 ] || { echo "new files in log: $(ls log)"; status=1; }
[ "$status" -ne 0 ] || echo "a named pipe, a device, a folder and a socket named"
exit "$status"
