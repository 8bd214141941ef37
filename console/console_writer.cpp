#include "console/console_writer.h"

#include <atomic>

#include "console/console_texts.h"
#include "platform/platform.h"

namespace {

// The stream whose progress line is open, or null. Progress comes from one
// thread; a message may come from another, and only one of them ends the
// line.
std::atomic<FILE*> openProgressLine{nullptr};

void writeConverted(FILE* out, const std::string& utf8) {
  const std::string converted = platform::toConsoleText(utf8);
  std::fwrite(converted.data(), 1, converted.size(), out);
  std::fflush(out);
}

}  // namespace

void consoleEndProgressLine() {
  FILE* out = openProgressLine.exchange(nullptr);
  if (out != nullptr) writeConverted(out, console_text::kLineEnd);
}

void consoleWriteStoreLine(const char* line) {
  consoleEndProgressLine();
  // The store's line names files and gives reasons in the system's code page.
  writeConverted(stderr, platform::systemTextToUtf8(line) + "\n");
}

void consoleForgetProgressLine() { openProgressLine = nullptr; }

bool consoleProgressLineOpen() { return openProgressLine != nullptr; }

void consoleWriteProgress(FILE* out, const std::string& utf8, bool endsLine) {
  if (openProgressLine != out) consoleEndProgressLine();
  writeConverted(out, endsLine ? utf8 + console_text::kLineEnd : utf8);
  openProgressLine = endsLine ? nullptr : out;
}

void consoleWrite(FILE* out, const std::string& utf8) {
  consoleEndProgressLine();
  writeConverted(out, utf8);
}

void consoleWrite(const std::string& utf8) { consoleWrite(stdout, utf8); }

void consoleWriteLine(FILE* out, const std::string& utf8) {
  consoleWrite(out, utf8 + console_text::kLineEnd);
}

void consoleWriteLine(const std::string& utf8) { consoleWriteLine(stdout, utf8); }
