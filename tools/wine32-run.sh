#!/bin/bash
# Runs a 32-bit Windows program under 32-bit Wine (under qemu-i386 on a kernel
# without 32-bit support), in the project's prefix (tools/prefix.sh gives it
# the 32-bit DLLs). Slow: each emulated Wine process takes a minute or more
# to start, so keep it to one process per run.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export WINEPREFIX="${ARCLUME_WINEPREFIX:-$ARCLUME_ROOT/build/wineprefix64}"
arclume_ensure_display || exit 1
W32=/usr/lib/wine/wine
[ -x "$W32" ] || { echo "32-bit Wine is not installed" >&2; exit 77; }
ARCLUME_WINEPREFIX="$WINEPREFIX" bash "$ARCLUME_ROOT/tools/prefix.sh" || exit 1
"$W32" "$@"
rc=$?
# Wine's service processes outlive the program under emulation: the prefix's
# server ends them (and only them).
"$ARCLUME_WINESERVER" -k >/dev/null 2>&1 || true
exit $rc
