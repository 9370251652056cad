# The shipped 32-bit build, checked under 32-bit Wine. A Wine start under
# qemu-i386 costs more than a minute, so every 32-bit case lives in this one
# program: add sources to ARCLUME_I686_TEST_SOURCES (and libraries to
# ARCLUME_I686_TEST_LIBS) rather than adding programs.
if(ARCLUME_ARCH STREQUAL "i686")
  set(ARCLUME_I686_TEST_SOURCES i686_test.cpp)
  set(ARCLUME_I686_TEST_LIBS gtest_main)

  # The plug-ins whose exports and calls it checks: every .spi of the bin
  # folder, so every plug-in this build makes must be built first.
  arclume_test(test_i686
    SOURCES ${ARCLUME_I686_TEST_SOURCES}
    LIBS ${ARCLUME_I686_TEST_LIBS}
    DEPENDS ${ARCLUME_FIXTURE_PLUGINS} ${ARCLUME_BUNDLED_PLUGINS}
    TIMEOUT 1200)

  # Where the kernel cannot run 32-bit programs and binfmt_misc has no
  # qemu-i386 entry, the 32-bit Wine loader cannot start: the test is skipped
  # there (exit 77), not failed. Without 32-bit Wine, wine32-run.sh answers 77.
  set(i686_runner ${CMAKE_CURRENT_BINARY_DIR}/i686-run.sh)
  file(WRITE ${i686_runner} "#!/bin/sh
W32=/usr/lib/wine/wine
if [ -x \"$W32\" ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
   ! \"$W32\" --version >/dev/null 2>&1; then
  echo \"test_i686 SKIPPED: this kernel cannot run 32-bit programs and binfmt_misc\" \\
       \"has no qemu-i386 entry (tools/setup.sh registers it; here it was refused)\" >&2
  exit 77
fi
# Wine's service processes (under qemu they may linger, even hang, after the
# program ends) inherit its output: through a pipe, ctest would wait for them.
out=$(mktemp)
\"${PROJECT_SOURCE_DIR}/tools/wine32-run.sh\" \"$@\" >\"$out\" 2>&1 </dev/null
rc=$?
cat \"$out\"
rm -f \"$out\"
exit $rc
")
  set_target_properties(test_i686 PROPERTIES CROSSCOMPILING_EMULATOR "/bin/sh;${i686_runner}")
  set_tests_properties(test_i686 PROPERTIES SKIP_RETURN_CODE 77)
endif()
