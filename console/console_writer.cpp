#include "console/console_writer.h"

#include "console/console_texts.h"
#include "platform/platform.h"

void consoleWrite(FILE* out, const std::string& utf8) {
  const std::string converted = platform::toConsoleText(utf8);
  std::fwrite(converted.data(), 1, converted.size(), out);
  std::fflush(out);
}

void consoleWrite(const std::string& utf8) { consoleWrite(stdout, utf8); }

void consoleWriteLine(FILE* out, const std::string& utf8) {
  consoleWrite(out, utf8 + console_text::kLineEnd);
}

void consoleWriteLine(const std::string& utf8) { consoleWriteLine(stdout, utf8); }
