# The ZIP plug-in, loaded as the host loads it.
# It also drives the plug-in's code directly (axalzip_core).
arclume_test(test_zip SOURCES zip_test.cpp LIBS gtest_main arclume::zlib axalzip_core DEPENDS axalzip)
