# The program's own tests: one process per subsystem, each on the real main
# window with the real fixture plug-ins.
# What the tests read of the main window, over the driver they share with the
# benchmark (src/drive), and the tests' main.
add_library(app_harness STATIC app_harness.cpp)
target_link_libraries(app_harness PUBLIC arclume_drive)
arclume_sjis(app_harness)
add_library(app_main STATIC app_main.cpp)
target_link_libraries(app_main PUBLIC app_harness gtest)

# The tests' executables carry the program's resources (image strips,
# manifest, version), since the main window loads them from its own module.
include(${PROJECT_SOURCE_DIR}/src/res/res.cmake)

foreach(t registry catalogue folderview extraction settings bundled about spi)
  arclume_test(test_${t} SOURCES ${t}_test.cpp ${ARCLUME_RC_SOURCE} LIBS app_main DEPENDS ${ARCLUME_FIXTURE_PLUGINS} ${ARCLUME_BUNDLED_PLUGINS})
  arclume_sjis(test_${t})
endforeach()
# The About box's tests read the built program's own version resource.
add_dependencies(test_about arclume)

# The handle owners of the form layer, on their own.
arclume_test(test_handles SOURCES handles_test.cpp LIBS vcl gtest_main DEPENDS axfixture)

# The real program, started and driven from outside.
arclume_test(test_e2e SOURCES e2e_test.cpp LIBS gtest_main comctl32 DEPENDS arclume axfixture axalzip)
arclume_sjis(test_e2e)
