# The form library's window-free string routines, called directly.
arclume_test(test_sysutils SOURCES sysutils_test.cpp LIBS vcl spi_common gtest_main)
arclume_sjis(test_sysutils)
