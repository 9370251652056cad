# The plug-ins' password dialog and the passwords kept for one load
# (spi/common), driven as a user drives them.
arclume_test(test_password SOURCES password_test.cpp LIBS gtest_main spi_common)
