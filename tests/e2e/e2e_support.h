// Running the built console program as a user would: a fresh directory
// holding a copy of the program (so that its own ostrel.cnf sits beside it),
// a TEMP directory of its own and a data directory; input files written by
// the test; the program started with TZ=UTC and its standard output taken.
//
// The program and an optional runner come from the environment, so that the
// same suite can later drive the Windows build:
//   OSTREL_PROGRAM     the program file (default: the ostrel of this build)
//   OSTREL_RUNNER      words put before it on the command line (e.g. "wine",
//                      or "qemu-i386" for the 32-bit Linux program);
//                      under Wine the working databases go to the sandbox's
//                      TEMP through temp_path, as Wine replaces TEMP
//   OSTREL_CONSOLE_CP  "866" when the program writes its console texts in
//                      code page 866 with CR LF line ends; otherwise UTF-8
//   OSTREL_FILE_HOLDER under Wine: the Windows helper hold_for_writing
#ifndef OSTREL_TESTS_E2E_E2E_SUPPORT_H
#define OSTREL_TESTS_E2E_E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iptraffic_raw.h"
#include "support/bzip2_data.h"
#include "support/test_support.h"

namespace e2e {

// --- Texts ---

// A UTF-8 text as the program under test writes it on its console.
std::string consoleText(const std::string& utf8);
// A UTF-8 text in code page 1251, as the report file holds it.
std::string cp1251(const std::string& utf8);
// A UTF-8 text in the code page in which the program under test names files
// (in ostrel.cnf, for instance): the ANSI code page 1251 for the Windows
// program (OSTREL_CONSOLE_CP=866), else UTF-8 as it is.
std::string systemText(const std::string& utf8);
// A text that the program under test wrote on its console, as UTF-8: the
// inverse of consoleText. Under code page 866, a byte that is neither ASCII
// nor a Russian letter (as in a text left in another code page) becomes
// U+FFFD, so that a test can tell a garbled text.
std::string fromConsoleText(const std::string& text);

// --- Input files ---

// a.b.c.d with the first octet in bits 31-24.
int32_t ip(unsigned a, unsigned b, unsigned c, unsigned d);
// The 76-byte little-endian record of a raw traffic file.
std::string rawRecord(const iptraffic_raw& r);
inline std::string bzip2(const std::string& data) { return testing_support::bzip2Stream(data); }
// Writes `records` as a new database file at `path` with our store.
void writeDatabase(const std::string& path, const std::vector<iptraffic_raw>& records);

// --- Running the program ---

struct RunResult {
  int exitCode = -1;    // -1 when the process did not exit normally
  int termSignal = 0;   // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;      // standard output (CR LF made LF for code page 866)
  std::string err;      // standard error (likewise)
};

// How a program is started: with its standard handles on pipes of the
// test, with standard error on the pipe of standard output (as both show
// on one terminal; all output is then in `out`), or with all three closed,
// as some schedulers start programs.
enum class StandardHandles { Piped, Merged, Closed };

// One running program with its standard input on a pipe and its standard
// output and error read by the test. The destructor kills a program that is
// still running, so a failing test never leaves one behind.
class Child {
 public:
  // A `held` child waits before it starts the program until release(), so
  // that the test can prepare for what its process id predicts.
  Child(const std::vector<std::string>& argv, const std::string& workDir,
        const std::vector<std::string>& env, bool held = false,
        StandardHandles handles = StandardHandles::Piped);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(const std::string& input);
  void closeInput();
  // Stops reading standard output, as a reader that goes away does.
  void closeOutput();
  // Reads output until standard output holds `text` (as given: already in
  // the console's encoding) or the program ends or `timeoutMs` passes. True
  // when the text came.
  bool waitForOutput(const std::string& text, int timeoutMs);
  // Reads output until the program has ended (both outputs are closed),
  // with its input left open; false when `timeoutMs` passes first.
  bool waitForEnd(int timeoutMs);
  // True once the program has ended; it is still waited for by finish().
  // For waits on something the program should do: they stop when it ends.
  bool hasEnded() const;
  void sendSignal(int signalNumber);
  // The process id, which the program keeps (natively).
  pid_t pid() const { return pid_; }
  // Lets a held child start the program.
  void release();
  // Closes the input, reads to the end and waits; kills the program when it
  // has not ended within `timeoutMs`.
  RunResult finish(int timeoutMs = 60000);

 private:
  bool readSome(int timeoutMs);  // false at the end of both outputs
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int gate_ = -1;  // held: closing it starts the program
  RunResult result_;
};

class Sandbox {
 public:
  Sandbox();

  const std::string& root() const { return scratch_.path(); }
  // root()/name.
  std::string path(const std::string& name) const;
  // The file name of the program's copy in root()/bin.
  std::string programName() const;
  // Names in the program's TEMP directory.
  std::vector<std::string> tempEntries() const;
  // Names in root(), the program's working directory.
  std::vector<std::string> rootEntries() const;

  // ostrel.cnf beside the program. Under Wine it begins with a temp_path
  // that names TEMP; the sandbox writes that much on its own.
  void writeConfig(const std::string& text);
  // data/iptraffic_raw_<number>.vrx, or .vrx.bz2 when compressed.
  void addRawFile(int32_t number, const std::vector<iptraffic_raw>& records,
                  bool compressed = false);
  // data/iptraffic_raw_<number>.dbs, or .dbs.bz2 when compressed.
  void addDatabaseFile(int32_t number, const std::vector<iptraffic_raw>& records,
                       bool compressed = false);
  std::string dataFile(const std::string& name) const;

  // Runs the program in root() with `args`; `input` is its standard input,
  // which then ends.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Starts the program in root() and hands it over; `held`: see Child.
  std::unique_ptr<Child> start(const std::vector<std::string>& args, bool held = false,
                               StandardHandles handles = StandardHandles::Piped) const;
  // Starts another program the way the program under test is started
  // (through the runner, in root(), with its environment).
  std::unique_ptr<Child> startTool(const std::string& tool, const std::vector<std::string>& args,
                                   bool held = false,
                                   StandardHandles handles = StandardHandles::Piped) const;

  // The contents of root()/name ("" and a test failure when missing).
  std::string output(const std::string& name) const;

 private:
  testing_support::ScratchDir scratch_;
  std::string program_;
};

// True when the program runs natively here (no runner). The tests of the
// program's signal handlers need that (or Wine): under qemu-i386 a handled
// signal breaks the 32-bit program's threads (a later join fails with
// EDEADLK, in the smallest threaded program too).
bool runsNatively();

// True when the program runs as a Linux process, the started one itself:
// natively, or under a user-mode emulator (a runner named qemu-*, such as
// qemu-i386 for the 32-bit build), which runs the program in its own
// process, so that its process id, pipes, files and locks are the program's.
bool runsAsLinuxProcess();

// True when the runner is Wine. Its loader becomes the Windows process, so a
// signal sent to the started process reaches the program's handlers and a
// pipe closed on it is the program's, as natively; and its drive Z: is the
// Linux root, so Linux devices such as /dev/full can be named.
bool runsUnderWine();

}  // namespace e2e

#endif
