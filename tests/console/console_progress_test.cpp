#include "console/console_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "core/settings.h"

namespace {

struct Call {
  int phase;
  int32_t filesDone;
  int32_t filesChosen;
};

struct ProgressCase {
  const char* title;
  InputFileKind kind;
  bool quiet;
  std::vector<Call> calls;
  std::string expected;  // UTF-8
};

class ConsoleProgress : public ConsoleTest {};

TEST_F(ConsoleProgress, WritesOneLinePerScan) {
  const std::vector<Call> wholeScan = {
      {ProgressBegin, 0, 0}, {ProgressFileDone, 1, 3}, {ProgressFileDone, 3, 3}, {ProgressEnd, 0, 0}};
  const ProgressCase cases[] = {
      {"database files", DatabaseFile, false, wholeScan,
       "Идет обработка dbs файлов     \b\b\b\b 33%\b\b\b\b100%\b\b\b\b    \n"},
      {"raw files", RawFile, false, wholeScan,
       "Идет обработка vrx файлов     \b\b\b\b 33%\b\b\b\b100%\b\b\b\b    \n"},
      {"percent edge values", RawFile, false,
       {{ProgressFileDone, 0, 5}, {ProgressFileDone, 0, 0}, {ProgressFileDone, 9, 5},
        {ProgressFileDone, 12345, 20000}},
       "\b\b\b\b  0%\b\b\b\b100%\b\b\b\b100%\b\b\b\b 61%"},
      {"unknown phases write nothing", DatabaseFile, false, {{3, 1, 2}, {-1, 1, 2}}, ""},
      {"quiet mode writes nothing at all", DatabaseFile, true, wholeScan, ""},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.title);
    settings.quietMode = c.quiet;
    const std::string output = captureOutput([&](FILE* out) {
      for (const Call& call : c.calls) {
        consoleReportProgress(out, c.kind, call.phase, call.filesDone, call.filesChosen);
      }
    });
    EXPECT_EQ(output, consoleBytes(c.expected));
  }
}

}  // namespace
