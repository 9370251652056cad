/*
 * Checks that the test process runs under ANSI code page 932.
 */
#include <windows.h>

#include <gtest/gtest.h>
// Under a single-byte page, the 0x5C in "\x95\x5c" would split paths.
TEST(Smoke, AnsiCodePageIs932) { EXPECT_EQ(GetACP(), 932u); }
