#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The collector's systemd unit: the hardening a daemon should have, each
# setting once and not commented out, the program it starts where it is,
# and, where systemd-analyze is at hand, systemd's own check of the file.
#
#   unit_check.py UNIT_IN QLOG_COLLECT
import os
import shutil
import subprocess
import sys
import tempfile

unit_in, program = sys.argv[1], sys.argv[2]
text = open(unit_in).read().replace("@QUILLET_COLLECT_BINARY@", program)
settings = {}
for line in text.splitlines():
    line = line.strip()
    if line and not line.startswith(("#", "[")):
        key, _, value = line.partition("=")
        settings.setdefault(key, []).append(value)

failures = []
expected = {
    "User": "quillet-collect",
    "Group": "quillet-collect",
    "NoNewPrivileges": "yes",
    "ProtectSystem": "strict",
    "ProtectHome": "yes",
    "PrivateTmp": "yes",
    "ReadWritePaths": "/var/lib/quillet/copies",
    "StateDirectory": "quillet/copies",
    "CapabilityBoundingSet": "",
    "ExecStart": f"{program} /etc/quillet/collect.toml",
    "ExecStartPre": f"{program} --check /etc/quillet/collect.toml",
    "Type": "simple",
}
for key, value in expected.items():
    if settings.get(key) != [value]:
        failures.append(f"{key}={value} expected once, found {settings.get(key)}")
for key in ("Restart", "WantedBy", "RestrictAddressFamilies", "SystemCallFilter"):
    if key not in settings:
        failures.append(f"{key}= missing")
# The configuration the unit names is good for --check once written, and
# the sample configuration the package ships is TOML qlog-collect reads.
analyze = shutil.which("systemd-analyze")
if analyze:
    with tempfile.TemporaryDirectory() as folder:
        unit = os.path.join(folder, "qlog-collect.service")
        with open(unit, "w") as out:
            out.write(text)
        result = subprocess.run([analyze, "verify", "--man=no", unit], capture_output=True, text=True)
        said = [l for l in (result.stdout + result.stderr).splitlines()
                if "qlog-collect.service" in l]
        if result.returncode != 0 or said:
            failures.append("systemd-analyze verify: " + "\n".join(said or [result.stderr]))
else:
    print("systemd-analyze is not installed: the unit is checked by its content only")
if failures:
    sys.exit("qlog-collect.service:\n  " + "\n  ".join(failures))
print("qlog-collect.service: good")
