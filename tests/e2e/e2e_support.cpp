/*
 * Helpers for end-to-end tests that run the built program as a child process inside a throwaway
 * directory. Sandbox lays out bin, TEMP and data, copies the program into bin, writes traffic
 * files in the record layout and database format the program reads, and starts the program with TZ
 * and TEMP pointing at the sandbox. Child owns the pipes to the running process: the test writes
 * standard input, reads stdout and stderr with poll, can hold the process before exec, and calls
 * finish to close input, drain output and reap the process. Text helpers convert between UTF-8 and
 * CP866 or CP1251 when the environment says the console uses CP866.
 */
#include "e2e/e2e_support.h"

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/working_db.h"

// The process's own environment, copied into every child in startTool apart from TZ and TEMP.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

namespace e2e {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty value counts the same as an unset one.
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool consoleIsCp866() { return envOr("OSTREL_CONSOLE_CP", "") == "866"; }

// Code points of a UTF-8 text; the tests' own texts are well-formed.
std::vector<uint32_t> codePoints(const std::string& utf8) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The count is taken from the lead byte. For example, "Д" is D0 94: D0 >> 5 is 6, so the
    // length is 2.
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point.
    uint32_t point = c & (length == 1 ? 0x7F : 0x7F >> length);
    // For D0 94, the lead byte keeps 0xD0 & 0x1F = 0x10, and (0x10 << 6) | 0x14 gives U+0414.
    for (int k = 1; k < length; ++k) {
      point = (point << 6) | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// ASCII and the Russian letters: all that the program's texts use.
std::string toSingleByte(const std::string& utf8, bool cp866) {
  std::string bytes;
  for (uint32_t p : codePoints(utf8)) {
    if (p < 0x80) {
      bytes += static_cast<char>(p);
    } else if (p >= 0x410 && p <= 0x44F) {
      const uint32_t k = p - 0x410;
      // The Cyrillic capitals and small letters run from U+0410 to U+044F. CP1251 puts them all at
      // C0 onward. CP866 splits them: the first 48 go at 80 onward and the last 16, from р, go at
      // E0 onward. For example, "р" is k = 48 and becomes E0 in CP866 and F0 in CP1251.
      bytes += static_cast<char>(cp866 ? (k < 48 ? 0x80 + k : 0xE0 + k - 48) : 0xC0 + k);
    } else if (p == 0x401) {
      bytes += static_cast<char>(cp866 ? 0xF0 : 0xA8);
    } else if (p == 0x451) {
      bytes += static_cast<char>(cp866 ? 0xF1 : 0xB8);
    } else {
      // Any other character makes the test fail loudly rather than send bytes the program never
      // writes.
      throw std::invalid_argument("no single-byte form for U+" + std::to_string(p));
    }
  }
  return bytes;
}

// Builds a new text in one pass: replacing in place moves the rest of the
// text at every match, which takes minutes on an output of many megabytes.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  result.reserve(text.size());
  size_t done = 0;
  // Each search starts after the previous match, so replaced text is never searched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    result.append(text, done, at - done);
    result += to;
    done = at + from.size();
  }
  result.append(text, done, std::string::npos);
  return result;
}

void putLittleEndian(std::string& out, uint32_t value, int width) {
  // Writes the lowest `width` bytes, least significant first. A width of 2 keeps only the low half
  // of the value.
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form means a missing directory gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 so callers can treat 0 as "deadline passed" and pass the value straight to poll.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string consoleText(const std::string& utf8) {
  return consoleIsCp866() ? toSingleByte(utf8, true) : utf8;
}

std::string cp1251(const std::string& utf8) { return toSingleByte(utf8, false); }

std::string systemText(const std::string& utf8) { return consoleIsCp866() ? cp1251(utf8) : utf8; }

std::string fromConsoleText(const std::string& text) {
  // Outside CP866 mode, console output is already UTF-8 and is returned unchanged.
  if (!consoleIsCp866()) return text;
  std::string utf8;
  for (const char c : text) {
    const unsigned byte = static_cast<unsigned char>(c);
    uint32_t point = 0xFFFD;
    if (byte < 0x80) {
      point = byte;
    } else if (byte < 0xB0) {
      point = 0x410 + byte - 0x80;  // А to п
    } else if (byte >= 0xE0 && byte < 0xF0) {
      point = 0x440 + byte - 0xE0;  // р to я
    } else if (byte == 0xF0 || byte == 0xF1) {
      point = byte == 0xF0 ? 0x401 : 0x451;  // Ё, ё
    }
    if (point < 0x80) {
      utf8 += static_cast<char>(point);
    } else if (point < 0x800) {
      utf8 += static_cast<char>(0xC0 | (point >> 6));
      utf8 += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (point >> 12));
      utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return utf8;
}

int32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  // The first group goes into the high byte, so ip(10,0,0,1) is 0x0A000001, the same form the
  // address parser produces.
  return static_cast<int32_t>((a << 24) | (b << 16) | (c << 8) | d);
}

std::string rawRecord(const iptraffic_raw& r) {
  std::string out;
  // Every gap in the layout is filled with this byte pattern so that a reader that takes a gap for
  // a field shows a wrong value. Each record comes to 76 bytes.
  const uint32_t spare = 0xA5A5A5A5u;  // the reader must not carry these
  putLittleEndian(out, spare, 4);
  putLittleEndian(out, r.srcaddr, 4);
  putLittleEndian(out, r.dstaddr, 4);
  putLittleEndian(out, r.nexthop, 4);
  putLittleEndian(out, spare, 4);
  putLittleEndian(out, r.dPkts, 4);
  putLittleEndian(out, r.dOctets, 4);
  putLittleEndian(out, r.First, 4);
  putLittleEndian(out, r.Last, 4);
  putLittleEndian(out, r.srcport, 2);
  putLittleEndian(out, r.dstport, 2);
  putLittleEndian(out, r.tcp_flags, 2);
  putLittleEndian(out, r.prot, 1);
  putLittleEndian(out, r.tos, 1);
  putLittleEndian(out, spare, 2);
  putLittleEndian(out, r.src_as, 2);
  putLittleEndian(out, r.dst_as, 2);
  putLittleEndian(out, spare, 2);
  putLittleEndian(out, r.slink_id, 4);
  putLittleEndian(out, r.account_id, 4);
  putLittleEndian(out, spare, 4);
  putLittleEndian(out, r.t_class, 4);
  putLittleEndian(out, r.timestamp, 4);
  putLittleEndian(out, spare, 4);
  return out;
}

void writeDatabase(const std::string& path, const std::vector<iptraffic_raw>& records) {
  std::unique_ptr<dbDatabase> db = makeWritingDatabase();
  if (!db->open(path.c_str())) throw std::runtime_error("cannot create " + path);
  int32_t insertCount = 0;
  for (const iptraffic_raw& r : records) insertAndCount(*db, r, insertCount);
  // Commit before close, so the inserted records are in the file that the program opens.
  db->commit();
  db->close();
}

// --- Child ---

Child::Child(const std::vector<std::string>& argv, const std::string& workDir,
             const std::vector<std::string>& env, bool held, StandardHandles handles) {
  // A program that ends early must not end the test by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // All pipes are close-on-exec, so only the ends that dup2 copies onto 0, 1 and 2 survive into
  // the program. dup2 does not copy the flag. The gate pipe is made only for a held child.
  int inPipe[2], outPipe[2], errPipe[2], gatePipe[2] = {-1, -1};
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0 || (held && pipe2(gatePipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The program starts with the default signal actions, as from a shell.
    struct sigaction dflt {};
    // Dispositions set to ignore and the signal mask survive exec. Without this reset the program
    // would inherit the parent's ignored SIGPIPE.
    dflt.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dflt, nullptr);
    sigaction(SIGPIPE, &dflt, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // 126 and 127 follow the shell's codes for a command that cannot run and one that is not
    // found.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    if (handles == StandardHandles::Closed) {
      // The pipes are closed at the exec: the test sees no output at all.
      close(0);
      close(1);
      close(2);
    } else {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(handles == StandardHandles::Merged ? outPipe[1] : errPipe[1], 2);
    }
    if (held) {
      char byte;
      // The child drops its own copy of the write end. Otherwise read would never see end of file
      // when the parent closes its copy in release. Until then the program has not been exec'd.
      close(gatePipe[1]);
      while (read(gatePipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (held) {
    close(gatePipe[0]);
    gate_ = gatePipe[1];
  }
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
}

// Closing the write end lets a held child's read return 0 and go on to exec. Setting it to -1
// makes a second call do nothing.
void Child::release() {
  if (gate_ >= 0) close(gate_);
  gate_ = -1;
}

Child::~Child() {
  release();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  // pid_ is still positive only if finish was not called. The process is killed and reaped so that
  // no zombie or stray program outlives the test.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::write(const std::string& input) {
  size_t done = 0;
  while (in_ >= 0 && done < input.size()) {
    const ssize_t n = ::write(in_, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // SIGPIPE is ignored, so a closed reader shows up as a failed write here, and the rest of the
    // input is dropped.
    if (n <= 0) break;  // the program no longer reads
    done += static_cast<size_t>(n);
  }
}

void Child::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool Child::readSome(int timeoutMs) {
  pollfd fds[2];
  int count = 0;
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  if (count == 0) return false;
  // A timeout or poll error returns true with nothing read. False means both streams are closed,
  // so callers loop on the deadline and this result together.
  if (poll(fds, count, timeoutMs) <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    int& fd = fds[i].fd == out_ ? out_ : err_;
    std::string& text = fds[i].fd == out_ ? result_.out : result_.err;
    // End of file or a read error closes that stream for good. The other stream is still polled on
    // later calls.
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  return true;
}

bool Child::waitForOutput(const std::string& text, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The whole output so far is searched, so text that arrived before the call also counts.
  while (result_.out.find(text) == std::string::npos) {
    if (msLeft(deadline) == 0 || !readSome(msLeft(deadline))) return false;
  }
  return true;
}

bool Child::waitForEnd(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (msLeft(deadline) > 0 && readSome(msLeft(deadline))) {
  }
  // True once both streams have reached end of file, which means the program closed its output,
  // not that it has been reaped.
  return out_ < 0 && err_ < 0;
}

bool Child::hasEnded() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the process unreaped so that finish can still collect its status. The pid check
  // tells a real exit apart from WNOHANG's empty result, which leaves info zeroed.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void Child::sendSignal(int signalNumber) { kill(pid_, signalNumber); }

RunResult Child::finish(int timeoutMs) {
  // The gate is released and input closed first: a held child could not run at all, and a program
  // reading standard input would wait for ever.
  release();
  closeInput();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (msLeft(deadline) > 0 && readSome(msLeft(deadline))) {
  }
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid_, &status, WNOHANG)) == 0 && msLeft(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After the deadline the program is killed, and the status then shows the signal in termSignal.
  if (waited == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    result_.timedOut = true;
  }
  // Reset so that the destructor does not signal a process id that has already been reaped.
  pid_ = -1;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
  if (consoleIsCp866()) {
    // In CP866 mode the program writes CRLF line ends, and they are made plain so that expected
    // texts can use "\n".
    result_.out = replaceAll(result_.out, "\r\n", "\n");
    result_.err = replaceAll(result_.err, "\r\n", "\n");
  }
  return result_;
}

// --- Sandbox ---

Sandbox::Sandbox() {
  const fs::path program = envOr("OSTREL_PROGRAM", OSTREL_PROGRAM_PATH);
  fs::create_directory(path("bin"));
  fs::create_directory(path("TEMP"));
  fs::create_directory(path("data"));
  // The program runs from a copy in bin, so a configuration written beside it lands in bin and not
  // in the sandbox root.
  program_ = path("bin") + "/" + program.filename().string();
  fs::copy_file(program, program_);
  writeConfig("");
}

std::string Sandbox::path(const std::string& name) const { return root() + "/" + name; }

std::string Sandbox::programName() const { return fs::path(program_).filename().string(); }

std::vector<std::string> Sandbox::tempEntries() const { return sortedEntries(path("TEMP")); }

std::vector<std::string> Sandbox::rootEntries() const { return sortedEntries(root()); }

void Sandbox::writeConfig(const std::string& text) {
  // Wine sets TEMP from its prefix, so the TEMP given to the program would
  // never be used. A temp_path later in `text` still wins.
  const std::string tempPath = runsUnderWine() ? "temp_path=" + path("TEMP") + "\n" : "";
  // With nothing to write no file is made, so bin holds only the program.
  if (tempPath.empty() && text.empty()) return;
  writeFile(path("bin/ostrel.cnf"), tempPath + text);
}

std::string Sandbox::dataFile(const std::string& name) const { return path("data/" + name); }

void Sandbox::addRawFile(int32_t number, const std::vector<iptraffic_raw>& records,
                         bool compressed) {
  std::string bytes;
  for (const iptraffic_raw& r : records) bytes += rawRecord(r);
  const std::string name = "iptraffic_raw_" + std::to_string(number) + ".vrx";
  if (compressed) {
    writeFile(dataFile(name + ".bz2"), bzip2(bytes));
  } else {
    writeFile(dataFile(name), bytes);
  }
}

void Sandbox::addDatabaseFile(int32_t number, const std::vector<iptraffic_raw>& records,
                              bool compressed) {
  const std::string name = "iptraffic_raw_" + std::to_string(number) + ".dbs";
  writeDatabase(dataFile(name), records);
  // The database is written uncompressed first and then replaced by its bzip2 form, so only the
  // .bz2 file remains in data.
  if (compressed) {
    writeFile(dataFile(name + ".bz2"), bzip2(readFile(dataFile(name))));
    fs::remove(dataFile(name));
  }
}

std::unique_ptr<Child> Sandbox::start(const std::vector<std::string>& args, bool held,
                                      StandardHandles handles) const {
  return startTool(program_, args, held, handles);
}

std::unique_ptr<Child> Sandbox::startTool(const std::string& tool,
                                          const std::vector<std::string>& args, bool held,
                                          StandardHandles handles) const {
  // The runner's words come before the tool, so that it starts the tool. With no runner the tool
  // is the first argument.
  std::vector<std::string> argv = splitWords(envOr("OSTREL_RUNNER", ""));
  argv.push_back(tool);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TZ=", 3) != 0 && std::strncmp(*e, "TEMP=", 5) != 0) env.push_back(*e);
  }
  // Inherited TZ and TEMP entries are dropped above so that these are the only ones, and every run
  // sees UTC and the sandbox's own TEMP.
  env.push_back("TZ=UTC");
  env.push_back("TEMP=" + path("TEMP"));
  return std::unique_ptr<Child>(new Child(argv, root(), env, held, handles));
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
  std::unique_ptr<Child> child = start(args);
  // All input is written before finish closes standard input, so the program sees end of file
  // after the last answer.
  child->write(input);
  RunResult result = child->finish();
  EXPECT_FALSE(result.timedOut) << "the program did not end";
  return result;
}

std::string Sandbox::output(const std::string& name) const {
  // A missing file counts as a test failure, and an empty string is returned so the caller's
  // comparison fails as well.
  if (!testing_support::fileExists(path(name))) {
    ADD_FAILURE() << "no output file " << name;
    return "";
  }
  return readFile(path(name));
}

namespace {

// The file name of the runner's program ("" without a runner).
std::string runnerName() {
  const std::string runner = envOr("OSTREL_RUNNER", "");
  // Only the first word of the runner names its program. The directory part is dropped.
  return fs::path(runner.substr(0, runner.find(' '))).filename().string();
}

}  // namespace

bool runsNatively() { return runnerName().empty(); }

// rfind with position 0 tests for a prefix: an emulator whose name starts with "qemu-" still runs
// a Linux process.
bool runsAsLinuxProcess() { return runsNatively() || runnerName().rfind("qemu-", 0) == 0; }

bool runsUnderWine() {
  // Wine's loader, whatever its file is called (wine, wine64, wine-stable...).
  return runnerName().rfind("wine", 0) == 0;
}

}  // namespace e2e
