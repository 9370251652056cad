# The test plug-in itself, through the DLLs as the host loads them.
arclume_test(test_fixture
  SOURCES fixture_test.cpp
  LIBS gtest_main
  DEPENDS ${ARCLUME_FIXTURE_PLUGINS})
