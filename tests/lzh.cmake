arclume_test(test_lzh SOURCES lzh_test.cpp LIBS gtest_main DEPENDS axallzh)
target_include_directories(test_lzh PRIVATE ${PROJECT_SOURCE_DIR}/spi/common)
