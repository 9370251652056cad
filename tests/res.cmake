# The resources linked into the test program itself, so that the test reads
# exactly what the application carries.
include(${PROJECT_SOURCE_DIR}/src/res/res.cmake)
arclume_test(test_res SOURCES res_test.cpp ${ARCLUME_RC_SOURCE}
             LIBS gtest_main comctl32 version gdi32)
target_compile_definitions(test_res PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:ARCLUME_EXPECT_VERSION="${PROJECT_VERSION}">
  $<$<COMPILE_LANGUAGE:CXX>:ARCLUME_EXPECT_MANIFEST_ARCH="${ARCLUME_MANIFEST_ARCH}">)
