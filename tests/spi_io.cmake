# The byte source, member sink and lock guard all our plug-ins share
# (spi/common), driven directly.
arclume_test(test_spi_io SOURCES spi_io_test.cpp LIBS gtest_main spi_common)
