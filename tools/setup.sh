#!/bin/bash
# Installs every Debian package the project needs, and builds the plug-ins'
# libraries (tools/deps.sh) for the architectures given, both when none is:
#
#   setup.sh [x86_64] [i686]
#
# Safe to run again: it only installs and builds what is missing. Run as root
# (or through sudo).
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt-get or an unattended upgrade may hold the package lock for a
# while on a shared machine: every apt-get waits for it (up to 10 minutes)
# instead of failing at once.

PKGS=(cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
      libz-mingw-w64-dev wine64 xvfb xauth x11-utils imagemagick fonts-ipafont-gothic
      locales googletest zip unzip python3 tar gzip jlha-utils qemu-user-static)
I386_PKGS=(wine32:i386)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${PKGS[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# 32-bit ELF files (the 32-bit Wine loader, and the helpers the i386
# packages run while installing) run under qemu-i386 when the kernel cannot
# run them itself: register it before the i386 packages come.
if [ -x /usr/bin/qemu-i386-static ]; then
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  fi
  if [ -e /proc/sys/fs/binfmt_misc/register ] && ! ls /proc/sys/fs/binfmt_misc 2>/dev/null | grep -q '^qemu-i386'; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null 2>&1 ||
      echo "setup: binfmt_misc registration for qemu-i386 refused" >&2
  fi
fi

# The 32-bit Wine is only needed for the i686 test program; a machine that
# cannot have it still builds and tests everything else.
if ! installed wine32:i386; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${I386_PKGS[@]}" ||
    echo "setup: wine32:i386 not installable here" >&2
fi

# Japanese locale, so that Wine runs with the ANSI code page 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

bash "$(dirname "$0")/deps.sh" "$@"

exit 0
