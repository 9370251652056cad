#!/bin/bash
# Makes the project's Wine prefix (build/wineprefix64, or $ARCLUME_WINEPREFIX)
# if it is not there yet: 64-bit, with what the 32-bit test program needs to
# run in it too. Part of set-up, so that no test's time limit includes it.
#
# Where the time went: with Debian's 32-bit Wine installed, a plain
# `wineboot -i` also sets up the prefix's 32-bit half under qemu-i386 (an
# emulated rundll32 registering COM servers, media filters and Internet
# Explorer, each 32-bit process a minute or more to start): 168 s on an idle
# machine, many minutes on a busy one. A separate 32-bit prefix made under
# emulation took 4 minutes idle and over 30 loaded. Instead, wineboot runs
# from a private copy of the 64-bit loader with no 32-bit loader beside it,
# so it makes the 64-bit half only (17 s), and Wine's 32-bit DLLs are linked
# into syswow64, which is all a 32-bit program needs to start; the 32-bit
# registrations left out are for COM, browsers and media, which neither the
# program nor its plug-ins use.
#
# A prefix is ready once its marker is written, last; a prefix without it
# (an interrupted run) is removed and made again, never used. A newer Wine
# (its wine.inf changed) also makes the prefix anew.
#
# Exit codes: 0 ready, 3 the prefix could not be made (the message says why).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
P="${ARCLUME_WINEPREFIX:-$ARCLUME_ROOT/build/wineprefix64}"
MARKER="$P/.arclume-ready"
LIMIT="${ARCLUME_PREFIX_LIMIT:-900}"

WINE64=/usr/lib/wine/wine64
WINE_INF=/usr/share/wine/wine.inf
I386_DLLS=/usr/lib/i386-linux-gnu/wine/i386-windows

fail() {
  echo "prefix: $*" >&2
  exit 3
}

[ -x "$WINE64" ] || fail "64-bit Wine is missing ($WINE64): run tools/setup.sh first"
[ -n "$ARCLUME_WINESERVER" ] || fail "wineserver is missing: run tools/setup.sh first"
stamp="$("$WINE64" --version 2>/dev/null) $(stat -c %Y "$WINE_INF" 2>/dev/null)"

mkdir -p "$(dirname "$P")"
# Two runs that make the same prefix at once wait for each other.
exec 9>"$P.lock"
flock 9

if [ -f "$MARKER" ] && [ "$(cat "$MARKER")" = "$stamp" ]; then
  exit 0
fi

if [ -e "$P" ]; then
  echo "prefix: $P is unfinished or from another Wine; making it again"
  WINEPREFIX="$P" "$ARCLUME_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$P"
fi
echo "prefix: making the Wine prefix $P (about 20 s; limit ${LIMIT} s)"
start=$(date +%s)

# The private loader: a copy of wine64 whose directory has no 32-bit "wine".
# Wine finds its libraries and data relative to the loader, so those are
# linked in the same layout as Debian's.
loader_root="$ARCLUME_ROOT/build/wine64-only"
rm -rf "$loader_root"
mkdir -p "$loader_root/lib/wine" "$loader_root/share" || fail "cannot write $loader_root"
cp "$WINE64" "$loader_root/lib/wine/wine64" || fail "cannot copy $WINE64"
ln -s /usr/lib/x86_64-linux-gnu "$loader_root/lib/x86_64-linux-gnu"
ln -s /usr/share/wine "$loader_root/share/wine"

mkdir -p "$P"
log="$ARCLUME_ROOT/build/prefix.log"
if ! WINEPREFIX="$P" WINEARCH=win64 timeout "$LIMIT" \
     "$loader_root/lib/wine/wine64" wineboot -i >"$log" 2>&1; then
  WINEPREFIX="$P" "$ARCLUME_WINESERVER" -k >/dev/null 2>&1 || true
  fail "wineboot did not finish within $LIMIT s (its output: $log)"
fi
# wineboot returns before its services have written the registry out.
WINEPREFIX="$P" timeout 120 "$ARCLUME_WINESERVER" -w ||
  WINEPREFIX="$P" "$ARCLUME_WINESERVER" -k >/dev/null 2>&1 || true
[ -f "$P/system.reg" ] && [ -f "$P/drive_c/windows/system32/kernel32.dll" ] ||
  fail "wineboot left no usable prefix (its output: $log)"

# The 32-bit half: Wine's own 32-bit DLLs, as wineboot would place them.
if [ -d "$I386_DLLS" ]; then
  wow="$P/drive_c/windows/syswow64"
  mkdir -p "$wow"
  for f in "$I386_DLLS"/*; do
    [ -e "$wow/${f##*/}" ] || ln -s "$f" "$wow/${f##*/}"
  done
fi

# Drive T: is a scratch drive of ours: tests extract into a drive's root.
mkdir -p "$P/drive_t"
ln -sfn ../drive_t "$P/dosdevices/t:"

echo "$stamp" >"$MARKER"
echo "prefix: ready in $(($(date +%s) - start)) s"
