// The main of the window tests: the application object the program's main
// makes, with the default exception handler captured for TakeExceptions.
#include <gtest/gtest.h>

#include "tests/app_harness.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  RestrictDllSearch();
  vcl::TApplication app;
  vcl::Application = &app;
  app.OnException = RecordException;
  const int rc = RUN_ALL_TESTS();
  vcl::Application = nullptr;
  return rc;
}
