#!/bin/bash
# Runs a 32-bit Windows program under 32-bit Wine (under qemu-i386 on a kernel
# without 32-bit support). Slow: keep it to one process per run.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export WINEPREFIX="${ARCLUME_WINEPREFIX32:-$ARCLUME_ROOT/build/wineprefix32}"
export WINEARCH=win32
arclume_ensure_display || exit 1
W32=/usr/lib/wine/wine
[ -x "$W32" ] || { echo "32-bit Wine is not installed" >&2; exit 77; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$W32" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
exec "$W32" "$@"
