#!/bin/bash
# Runs a 32-bit Windows program under 32-bit Wine (under qemu-i386 on a kernel
# without 32-bit support). Slow: keep it to one process per run.
#
# The prefix lives outside the checkout and is kept: making one under
# emulation takes minutes (far more on a busy machine), and every clone of
# the project on this machine can use the same one.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export WINEPREFIX="${ARCLUME_WINEPREFIX32:-/var/tmp/arclume-wineprefix32}"
export WINEARCH=win32
arclume_ensure_display || exit 1
W32=/usr/lib/wine/wine
[ -x "$W32" ] || { echo "32-bit Wine is not installed" >&2; exit 77; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Under emulation wineboot may never return once the prefix is made; the
  # registry files are what the program needs.
  timeout 1800 "$W32" wineboot -i >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
fi
"$W32" "$@"
rc=$?
# Wine's service processes outlive the program under emulation: end them.
wineserver -k >/dev/null 2>&1 || true
exit $rc
