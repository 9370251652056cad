#!/bin/bash
# Prints the registry file that names our bundled plug-ins (Shift-JIS, CR LF).
# Ours come first: the plug-in over libarchive takes only what they leave.
printf '%s\r\n' \
  '*.zip,"ZIP 書庫","axalzip.spi"' \
  '*.tar,*.tgz,*.gz,"TAR 書庫","axaltar.spi"' \
  '*.lzh,*.lha,"LZH 書庫","axallzh.spi"' \
  '*.7z,*.rar,*.cab,*.iso,*.tbz,*.tbz2,*.tb2,*.txz,*.tzst,*.tlz,*.bz2,*.xz,*.zst,*.lz,"7z / RAR / CAB / ISO 書庫","axalarc.spi"' |
  iconv -f UTF-8 -t CP932
