# The TAR / TAR.GZ plug-in (axaltar.spi), loaded as the host loads it.
find_path(TAR_TEST_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(TAR_TEST_ZLIB_STATIC NAMES libz.a REQUIRED)
arclume_test(test_tar SOURCES tar_test.cpp LIBS gtest_main ${TAR_TEST_ZLIB_STATIC} DEPENDS axaltar
             TIMEOUT 1200)
target_include_directories(test_tar PRIVATE ${PROJECT_SOURCE_DIR}/spi/common ${TAR_TEST_ZLIB_INCLUDE})
