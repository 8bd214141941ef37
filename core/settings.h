// The process-wide run parameters and the run state that crosses the
// front ends and the core. There are no accessors: the option rows, the
// configuration reader and the entry points write these directly and the
// pipeline reads them directly.
#ifndef OSTREL_CORE_SETTINGS_H
#define OSTREL_CORE_SETTINGS_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/class_list.h"

// A setting that may be absent. Readers test `unset` before `value`.
struct OptionalInt {
  uint8_t unset = 1;  // 1 while not given
  int32_t value = 0;

  void set(int32_t v) {
    value = v;
    unset = 0;
  }
  bool given() const { return unset == 0; }
};

enum WorkMode : uint8_t { ModeReports = 0, ModeConverter = 1 };
enum ClassFilter : uint8_t { ClassNone = 0, ClassIncoming = 1, ClassOutgoing = 2, ClassPaid = 3 };
// 0 until the report row sets it.
enum ReportType : uint8_t { ReportRaw = 1, ReportAggregated = 2, ReportSummary = 3 };
// 0 until the unit row sets it; the CSV writer treats 0 like UnitBytes.
enum TrafficUnit : uint8_t { UnitBytes = 1, UnitKilobytes = 2, UnitMegabytes = 3 };

struct Settings {
  // Options.
  WorkMode workMode = ModeReports;
  OptionalInt beginTime;  // first second of the period, Unix seconds
  OptionalInt endTime;    // end of the period (exclusive), Unix seconds
  std::string dataPath;   // data directory, ends with a path separator
  OptionalInt filterAccount;
  OptionalInt filterServiceLink;
  ClassFilter classFilter = ClassNone;
  OptionalInt filterSrcAddr;  // IPv4, first octet in bits 31-24
  OptionalInt filterDstAddr;
  OptionalInt filterSrcPort;
  OptionalInt filterDstPort;
  OptionalInt filterProtocol;
  ReportType reportType = static_cast<ReportType>(0);
  int32_t aggregationStep = 0;  // hours; only set while reportType is ReportAggregated
  TrafficUnit trafficUnit = static_cast<TrafficUnit>(0);
  std::string outFileName;

  // Configuration file.
  ClassList incomingClasses;
  ClassList outgoingClasses;
  ClassList paidClasses;
  std::string tempPath;

  // Flags.
  bool quietMode = false;
  bool nonInteractive = false;
  bool showHelp = false;  // console only
  bool toStdout = false;  // console only
};

extern Settings settings;

// The program's arguments as the entry point received them; element 0 is the
// program's path. Set once at start-up, before anything reads them.
extern int savedArgc;
extern char** savedArgv;

// Set by the console's interrupt handler or the GUI's Cancel; tested by the
// running thread. Relaxed ordering suffices: no other data hangs on it.
extern std::atomic<bool> cancelRequested;
extern std::atomic<bool> endRequested;  // requestEnd()
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the cancel flag must be lock-free");

inline bool isCancelRequested() { return cancelRequested.load(std::memory_order_relaxed); }
inline void requestCancel() { cancelRequested.store(true, std::memory_order_relaxed); }
inline void clearCancel() {
  cancelRequested.store(false, std::memory_order_relaxed);
  endRequested.store(false, std::memory_order_relaxed);
}

// A cancel that nobody typed at the program: the system or another program
// asks it to end (console: SIGTERM, SIGHUP, the console's close). The run
// stops as for a cancel and also removes an output it began, since the
// program then ends with a status that is not success.
inline void requestEnd() {
  endRequested.store(true, std::memory_order_relaxed);
  requestCancel();
}
inline bool isEndRequested() { return endRequested.load(std::memory_order_relaxed); }

// The open report or dump; opened and closed by the front end, written by
// the writers.
extern FILE* outStream;

// Percent shown for `done` of `chosen` files, in integer arithmetic.
int progressPercent(int32_t done, int32_t chosen);

#endif
