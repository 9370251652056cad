# What all three archive plug-ins hold alike against hostile archives, each
# loaded as the host loads it.
arclume_test(test_spi_hostile SOURCES spi_hostile_test.cpp LIBS gtest_main DEPENDS axalzip axaltar axallzh)
