# SPDX-License-Identifier: MIT
# Sourced by the test scripts that name files by today's date: in the last
# minute before midnight it waits until the new day has begun, so that the
# script and the program it runs never disagree on the day. (A minute: the
# scripts take seconds, and the shortest of their time limits is 120 s.)
while [ "$(date +%H%M)" = 2359 ]; do sleep 1; done
