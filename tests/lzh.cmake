arclume_test(test_lzh SOURCES lzh_test.cpp LIBS gtest_main DEPENDS axallzh)
