# libdeflate for the ZIP plug-in: Debian's source package built static for
# MinGW-w64 by tools/deps.sh (which tools/setup.sh calls) into
# build/deps/<arch>. Use the imported target:
# target_link_libraries(<target> PRIVATE arclume::libdeflate).
if(TARGET arclume::libdeflate)
  return()
endif()
set(ARCLUME_LIBDEFLATE_DIR "${PROJECT_SOURCE_DIR}/build/deps/${ARCLUME_ARCH}")
if(NOT EXISTS "${ARCLUME_LIBDEFLATE_DIR}/lib/libdeflate.a" OR
   NOT EXISTS "${ARCLUME_LIBDEFLATE_DIR}/include/libdeflate.h")
  message(FATAL_ERROR "${ARCLUME_LIBDEFLATE_DIR} lacks libdeflate (run tools/deps.sh, which "
                      "tools/setup.sh calls)")
endif()
add_library(arclume::libdeflate STATIC IMPORTED GLOBAL)
set_target_properties(arclume::libdeflate PROPERTIES
  IMPORTED_LOCATION "${ARCLUME_LIBDEFLATE_DIR}/lib/libdeflate.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ARCLUME_LIBDEFLATE_DIR}/include")
