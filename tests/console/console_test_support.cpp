/*
 * Shared set-up for console tests. It builds an argv for the code under test and resets the global
 * settings, arguments, cancellation and remembered progress line between tests. It also captures
 * what a writer sends to a stream by sending it to a scratch file and reading that file back.
 */
#include "console/console_test_support.h"

#include <stdexcept>

#include "console/console_writer.h"
#include "platform/platform.h"
#include "core/settings.h"
#include "support/test_support.h"

void ConsoleTest::setArguments(const std::vector<std::string>& arguments) {
  texts_ = arguments;
  texts_.insert(texts_.begin(), "ostrel");
  pointers_.clear();
  // These pointers stay valid only until texts_ changes again. The trailing null ends argv as it
  // does in main.
  for (std::string& text : texts_) pointers_.push_back(&text[0]);
  pointers_.push_back(nullptr);
  savedArgc = static_cast<int>(texts_.size());
  savedArgv = pointers_.data();
}

void ConsoleTest::resetState() {
  settings = Settings{};
  savedArgc = 0;
  savedArgv = nullptr;
  clearCancel();
  consoleForgetProgressLine();
}

std::string captureOutput(const std::function<void(FILE*)>& write) {
  testing_support::ScratchDir dir;
  const std::string path = dir.file("output");
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  write(out);
  // A progress line left open belongs to this file, which is closed now.
  consoleForgetProgressLine();
  std::fclose(out);
  return testing_support::readFile(path);
}

std::string consoleBytes(const std::string& utf8) { return platform::toConsoleText(utf8); }
