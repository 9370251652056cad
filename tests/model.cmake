# The catalogue and the Save's plan and walk without a window: linked with the
# layer below the window alone (src/browse, src/extract, src/plugins), so a
# call into the window would not even link.
arclume_test(test_model SOURCES browse_test.cpp save_test.cpp
             LIBS arclume_base gtest_main DEPENDS ${ARCLUME_FIXTURE_PLUGINS})
arclume_sjis(test_model)
