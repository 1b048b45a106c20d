# SPDX-License-Identifier: MIT
# Sourced by the test scripts that name files by today's date: within two
# minutes of midnight it waits until the new day has begun, so that the
# script and the program it runs never disagree on the day.
while [ "$(date +%H%M)" -ge 2358 ]; do sleep 1; done
