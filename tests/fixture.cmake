# The test plug-in itself, through the DLLs as the host loads them.
arclume_test(test_fixture
  SOURCES fixture_test.cpp
  LIBS gtest_main
  DEPENDS axfixture axfxnois axfxnoai axfxunsup axfxfail axfxnogf axfxnocfg axfxnopi)
target_include_directories(test_fixture PRIVATE ${PROJECT_SOURCE_DIR}/spi/common)
