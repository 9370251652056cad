# zlib for the plug-ins, tests and benchmarks that read deflate streams:
# Debian's libz-mingw-w64-dev from the toolchain's own root, linked
# statically so every plug-in and program stays one self-contained file.
# Use the imported target: target_link_libraries(<target> PRIVATE arclume::zlib).
if(TARGET arclume::zlib)
  return()
endif()
find_path(ARCLUME_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(ARCLUME_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(arclume::zlib STATIC IMPORTED GLOBAL)
set_target_properties(arclume::zlib PROPERTIES
  IMPORTED_LOCATION "${ARCLUME_ZLIB_STATIC}"
  INTERFACE_INCLUDE_DIRECTORIES "${ARCLUME_ZLIB_INCLUDE}")
