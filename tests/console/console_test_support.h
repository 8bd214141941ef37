// Helpers of the console tests: a fixture that resets the process-wide state
// the console pieces share, and capture of what they write to a stream.
#ifndef OSTREL_TESTS_CONSOLE_CONSOLE_TEST_SUPPORT_H
#define OSTREL_TESTS_CONSOLE_CONSOLE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Starts and ends every test with fresh settings, no program arguments and
// no cancel request.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { resetState(); }
  void TearDown() override { resetState(); }

  // Makes `arguments` the saved program arguments, after a program path,
  // for the rest of the test.
  void setArguments(const std::vector<std::string>& arguments);

 private:
  void resetState();

  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Runs `write` on a fresh binary file and returns the bytes it wrote.
std::string captureOutput(const std::function<void(FILE*)>& write);

// `utf8` as the console writer puts it out on this platform.
std::string consoleBytes(const std::string& utf8);

#endif
