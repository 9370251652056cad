# The fuzzing host (tests/fuzz/fuzzhost.cpp), run by tools/fuzz.sh, not by ctest.
add_executable(fuzzhost fuzz/fuzzhost.cpp)
target_link_libraries(fuzzhost PRIVATE arclume_files psapi)
add_dependencies(fuzzhost axalzip axaltar axallzh)
