# The TAR / TAR.GZ plug-in (axaltar.spi), loaded as the host loads it.
arclume_test(test_tar SOURCES tar_test.cpp LIBS gtest_main arclume::zlib DEPENDS axaltar
             TIMEOUT 1200)
