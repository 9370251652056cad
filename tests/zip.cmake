# The ZIP plug-in, loaded as the host loads it.
arclume_test(test_zip SOURCES zip_test.cpp LIBS gtest_main arclume::zlib DEPENDS axalzip)
