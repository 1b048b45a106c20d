#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the .deb in PACKAGES with lintian, Debian's package checker: it
# must report nothing (errors, warnings, nor information) beyond what the
# package's own overrides explain.
#   lintian.sh LINTIAN PACKAGES VERSION
set -eu
lintian=$1 packages=$2 version=$3
set -- "$packages"/quillet_"$version"_*.deb
[ -f "$1" ] || { echo "FAILED: no quillet_${version}_*.deb in $packages"; exit 1; }
"$lintian" --fail-on error,warning,info --info "$1"
