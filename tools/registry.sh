#!/bin/bash
# Prints the registry file that names our bundled plug-ins (Shift-JIS, CR LF).
printf '%s\r\n' \
  '*.zip,"ZIP 書庫","axalzip.spi"' \
  '*.tar,*.tgz,*.gz,"TAR 書庫","axaltar.spi"' \
  '*.lzh,*.lha,"LZH 書庫","axallzh.spi"' | iconv -f UTF-8 -t CP932
