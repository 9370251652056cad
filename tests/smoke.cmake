arclume_test(test_smoke SOURCES smoke_test.cpp LIBS gtest_main)
