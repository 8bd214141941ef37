// Test helper: holds the file named by its argument open for writing, as a
// program still writing it does, until its standard input ends. Writes
// "held" once the file is held; exits with 1 when it cannot be opened.
// The end-to-end tests run it beside the Windows program, whose share
// modes only another Windows process can put to the test.
#include <cstdio>

#include "support/test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  testing_support::FileHeldForWriting file(argv[1]);
  if (!file.held()) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
