# The fuzzing host (tests/fuzz/fuzzhost.cpp), run by tools/fuzz.sh, not by ctest.
add_executable(fuzzhost fuzz/fuzzhost.cpp)
target_include_directories(fuzzhost PRIVATE ${PROJECT_SOURCE_DIR}/spi/common)
target_link_libraries(fuzzhost PRIVATE psapi)
add_dependencies(fuzzhost axalzip axaltar axallzh)
