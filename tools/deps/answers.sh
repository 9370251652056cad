#!/bin/bash
# Prints the answers a finished CMake configure found for a library's
# platform checks (header, function, symbol, type size and compile checks),
# as a cache file for -C: a configure given them skips those checks, which
# are most of a cross build's configure time (each compiles a test program).
#
#   answers.sh build/deps/build/<arch>/<library>/CMakeCache.txt > tools/deps/<library>-<arch>.cmake
#
# Run it again, and review the difference, when Debian's source of the
# library or MinGW-w64 changes.
set -euo pipefail
cache="$1"
echo "# Platform check answers for $(basename "$(dirname "$cache")"), made by tools/deps/answers.sh."
grep -E '^[A-Za-z0-9_]+:INTERNAL=' "$cache" |
  grep -vE '^(CMAKE_|_CMAKE_|FIND_PACKAGE_MESSAGE_|[A-Za-z0-9_]+-ADVANCED:)' |
  grep -v '/' |
  sed -E 's/^([^:]+):INTERNAL=(.*)$/set(\1 "\2" CACHE INTERNAL "")/'
