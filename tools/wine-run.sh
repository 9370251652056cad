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
[ -x "$WINE" ] || { echo "64-bit Wine is not installed: run tools/setup.sh" >&2; exit 1; }
# Set-up makes the prefix; this only covers a direct call before it.
ARCLUME_WINEPREFIX="$WINEPREFIX" bash "$ARCLUME_ROOT/tools/prefix.sh" || exit 1
exec "$WINE" "$@"
