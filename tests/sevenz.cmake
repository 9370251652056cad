# The 7-Zip plug-in (axal7z.spi), loaded as the host loads it, over archives
# that tests/data/sevenz/make.sh makes with real tools when the tests are
# built (7zz, gcab, genisoimage, xorriso, arj), each member compared with
# what 7zz extracts. Left out with the plug-in when its library is not built.
if(NOT TARGET axal7z)
  message(STATUS "test_sevenz left out: axal7z.spi is not built")
  return()
endif()
set(SEVENZ_DATA ${CMAKE_BINARY_DIR}/sevenzdata)
add_custom_command(OUTPUT ${SEVENZ_DATA}/manifest.txt
                   COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/data/sevenz/make.sh ${SEVENZ_DATA}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/sevenz/make.sh
                   COMMENT "Making the archives of test_sevenz")
add_custom_target(sevenz_data DEPENDS ${SEVENZ_DATA}/manifest.txt)
set(sevenz_deps axal7z)
# Only the x86_64 build runs the test; the i686 one just compiles it.
if(ARCLUME_ARCH STREQUAL "x86_64")
  list(APPEND sevenz_deps sevenz_data)
endif()
arclume_test(test_sevenz SOURCES sevenz_test.cpp LIBS gtest_main DEPENDS ${sevenz_deps} TIMEOUT 900)
string(REPLACE "/" "\\\\" SEVENZ_DATA_WIN "Z:${SEVENZ_DATA}")
target_compile_definitions(test_sevenz PRIVATE SEVENZ_DATA="${SEVENZ_DATA_WIN}")
arclume_sjis(test_sevenz)
