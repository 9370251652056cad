#!/bin/bash
# Runs a 64-bit Windows program under wine64 in the project's own prefix,
# inside Xvfb when there is no display, with the Japanese locale (code page 932).
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export WINEPREFIX="${ARCLUME_WINEPREFIX:-$ARCLUME_ROOT/build/wineprefix64}"
export WINEARCH=win64
arclume_ensure_display || exit 1
# Debian's "wine" starts the 32-bit loader whenever wine32 is installed, so
# the 64-bit loader is named directly.
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=wine64
command -v "$WINE" >/dev/null || WINE=wine
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Drive T: is a scratch drive of ours: tests extract into a drive's root.
mkdir -p "$WINEPREFIX/drive_t"
[ -e "$WINEPREFIX/dosdevices/t:" ] || ln -sfn ../drive_t "$WINEPREFIX/dosdevices/t:"
exec "$WINE" "$@"
