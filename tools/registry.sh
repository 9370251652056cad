#!/bin/bash
# Prints the registry file that names our bundled plug-ins (Shift-JIS, CR LF).
# Ours come first: the plug-in over 7-Zip takes 7z, CAB and the disc images
# and the older archives 7-Zip reads; the plug-in over libarchive takes what
# they leave (RAR and compressed tars).
printf '%s\r\n' \
  '*.zip,"ZIP 書庫","axalzip.spi"' \
  '*.tar,*.tgz,*.gz,"TAR 書庫","axaltar.spi"' \
  '*.lzh,*.lha,"LZH 書庫","axallzh.spi"' \
  '*.7z,*.001,*.cab,*.iso,*.udf,*.arj,*.cpio,*.ar,*.deb,*.rpm,*.wim,*.swm,*.esd,*.xar,*.pkg,*.chm,*.msi,*.squashfs,"7z / CAB / ISO / UDF / ARJ 書庫","axal7z.spi"' \
  '*.rar,*.tbz,*.tbz2,*.tb2,*.txz,*.tzst,*.tlz,*.bz2,*.xz,*.zst,*.lz,*.lzma,"RAR / 圧縮 TAR 書庫","axalarc.spi"' |
  iconv -f UTF-8 -t CP932
