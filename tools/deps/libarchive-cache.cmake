# Cache answers for libarchive's configure step in our MinGW-w64 cross build
# (tools/deps.sh passes this file with -C). Nothing of its sources is changed.

# Checks that would run a test program, which a cross build cannot do.
# Debian's zlib for MinGW is built with the C calling convention, not
# ZLIB_WINAPI: the check's program would exit with a non-zero status.
set(ZLIB_WINAPI_EXITCODE 1 CACHE STRING "cross answer: zlib without ZLIB_WINAPI")
set(ZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT "" CACHE STRING "cross answer")

# Only reading is used, through the library alone.
foreach(opt TAR CPIO CAT TEST COVERAGE INSTALL WERROR)
  set(ENABLE_${opt} OFF CACHE BOOL "")
endforeach()
# Kept: the decompressors of the formats the plug-in opens.
foreach(opt ZLIB BZip2 LZMA ZSTD)
  set(ENABLE_${opt} ON CACHE BOOL "")
endforeach()
# Not needed: encryption, XML (xar), other compressors, ACLs and extended
# attributes (the plug-in writes plain files), and iconv (Windows converts
# names through its own code pages).
foreach(opt OPENSSL MBEDTLS NETTLE CNG LIBB2 LZ4 LZO LIBXML2 EXPAT PCREPOSIX LIBGCC ACL XATTR ICONV)
  set(ENABLE_${opt} OFF CACHE BOOL "")
endforeach()
# Regular expressions serve only bsdtar's name substitutions.
set(POSIX_REGEX_LIB NONE CACHE STRING "")
# liblzma is linked statically: its functions are not DLL imports.
set(CMAKE_C_FLAGS "-DLZMA_API_STATIC" CACHE STRING "")
