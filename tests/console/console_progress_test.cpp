/*
 * Checks the console progress line byte for byte. Each case replays consoleReportProgress calls
 * into a captured stream and compares the result with the expected UTF-8 text, converted to
 * console bytes. The second test follows the open-line state across two streams: a message ends
 * that line before it is written.
 */
#include "console/console_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/console_writer.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace {

// One consoleReportProgress call, with phase as a plain int so that unknown phases can be passed.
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
  // Begin writes the title and a blank four-column field. Each file step backs up four columns and
  // writes the percent right-aligned. End blanks the field and ends the line. Edge values: 0 of 5
  // gives 0%, 0 of 0 gives 100%, 9 of 5 is capped at 100%, and 12345 of 20000 (61.7) is cut down
  // to 61%.
  const ProgressCase cases[] = {
      {"database files", DatabaseFile, false, wholeScan,
       "Идет обработка dbs файлов     \b\b\b\b 33%\b\b\b\b100%\b\b\b\b    \n"},
      {"raw files", RawFile, false, wholeScan,
       "Идет обработка vrx файлов     \b\b\b\b 33%\b\b\b\b100%\b\b\b\b    \n"},
      {"percent edge values", RawFile, false,
       {{ProgressBegin, 0, 0}, {ProgressFileDone, 0, 5}, {ProgressFileDone, 0, 0},
        {ProgressFileDone, 9, 5}, {ProgressFileDone, 12345, 20000}},
       "Идет обработка vrx файлов     \b\b\b\b  0%\b\b\b\b100%\b\b\b\b100%\b\b\b\b 61%"},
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
    // The writer's output is in the console code page, so the expectation is converted to it
    // first.
    EXPECT_EQ(output, consoleBytes(c.expected));
  }
}

TEST_F(ConsoleProgress, AMessageStartsOnALineOfItsOwn) {
  // Progress goes to one stream, messages to it or to another that may
  // show on the same terminal: the open progress line is ended first, and
  // the scan goes on on a new line.
  testing_support::ScratchDir dir;
  FILE* progress = std::fopen(dir.file("progress").c_str(), "wb");
  FILE* messages = std::fopen(dir.file("messages").c_str(), "wb");
  ASSERT_TRUE(progress != nullptr && messages != nullptr);
  consoleReportProgress(progress, RawFile, ProgressBegin, 0, 0);
  consoleReportProgress(progress, RawFile, ProgressFileDone, 1, 4);
  // A message on another stream first ends the open progress line. The next step writes the title
  // again before 50%.
  consoleWriteLine(messages, "skipped one");
  consoleReportProgress(progress, RawFile, ProgressFileDone, 2, 4);
  // A message on the progress stream itself also ends the open line first.
  consoleWriteLine(progress, "skipped two");
  consoleReportProgress(progress, RawFile, ProgressFileDone, 3, 4);
  // This line goes to neither file, yet it still ends the open 75% line.
  consoleWriteStoreLine("Database x: refused");
  consoleReportProgress(progress, RawFile, ProgressEnd, 0, 0);  // nothing left to blank
  consoleReportProgress(progress, DatabaseFile, ProgressBegin, 0, 0);
  consoleWriteLine(messages, "damaged");
  std::fclose(progress);
  std::fclose(messages);
  EXPECT_EQ(testing_support::readFile(dir.file("progress")),
            consoleBytes("Идет обработка vrx файлов     \b\b\b\b 25%\n"
                         "Идет обработка vrx файлов     \b\b\b\b 50%\n"
                         "skipped two\n"
                         "Идет обработка vrx файлов     \b\b\b\b 75%\n"
                         "Идет обработка dbs файлов     \n"));
  EXPECT_EQ(testing_support::readFile(dir.file("messages")),
            consoleBytes("skipped one\ndamaged\n"));
  // The last message ended the dbs title line, so no line is left open.
  EXPECT_FALSE(consoleProgressLineOpen());
}

}  // namespace
