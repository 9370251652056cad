# For a build of a tree whose top-level list does not add bench/ yet:
#   cmake -DCMAKE_PROJECT_Arclume_INCLUDE=<this file> ...
# reads bench/CMakeLists.txt at the end of the top-level list, where the
# project's functions, definitions and plug-in targets all exist (a deferred
# call may not add a subdirectory, so the list is read in place).
# A deferred call expands its arguments when it runs, so the path is written
# into it now.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL include [[${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt]])")
