# The libarchive plug-in (axalarc.spi), loaded as the host loads it, over
# archives that tests/data/arc/make.sh makes with real tools when the tests
# are built (and RAR samples from the libarchive sources tools/deps.sh
# fetched). Left out with the plug-in when its libraries are not built.
if(NOT TARGET axalarc)
  message(STATUS "test_arc left out: axalarc.spi is not built")
  return()
endif()
set(ARC_DATA ${CMAKE_BINARY_DIR}/arcdata)
set(ARC_SAMPLES ${PROJECT_SOURCE_DIR}/build/deps/src/libarchive/libarchive/test)
add_custom_command(OUTPUT ${ARC_DATA}/manifest.txt
                   COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/data/arc/make.sh ${ARC_DATA} ${ARC_SAMPLES}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/arc/make.sh
                   COMMENT "Making the archives of test_arc")
add_custom_target(arc_data DEPENDS ${ARC_DATA}/manifest.txt)
set(arc_deps axalarc)
# Only the x86_64 build runs the test; the i686 one just compiles it.
if(ARCLUME_ARCH STREQUAL "x86_64")
  list(APPEND arc_deps arc_data)
endif()
arclume_test(test_arc SOURCES arc_test.cpp LIBS gtest_main DEPENDS ${arc_deps} TIMEOUT 900)
string(REPLACE "/" "\\\\" ARC_DATA_WIN "Z:${ARC_DATA}")
target_compile_definitions(test_arc PRIVATE ARC_DATA="${ARC_DATA_WIN}")
arclume_sjis(test_arc)

# The main window's bundled-plug-in and extraction tests and the end-to-end
# test open some of the same archives.
foreach(t test_bundled test_e2e test_extraction)
  if(TARGET ${t} AND ARCLUME_ARCH STREQUAL "x86_64")
    target_compile_definitions(${t} PRIVATE ARC_DATA="${ARC_DATA_WIN}")
    add_dependencies(${t} arc_data axalarc)
  endif()
endforeach()
