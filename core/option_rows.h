// The 18 run options as table rows: each row names the option's command-line
// key and supplies the operations that set it in `settings`. The console and
// the GUI each keep their own option table with their own columns (prompt;
// dialog field); both take the shared columns from `sharedOptionRows`, in
// the same fixed order, which matters: `mode` settles `workMode` before
// `proto` and `outfile` read it, and `report` settles `reportType` right
// before `aggstep`.
#ifndef OSTREL_CORE_OPTION_ROWS_H
#define OSTREL_CORE_OPTION_ROWS_H

#include <cstdint>

// The columns that both front ends share. Any column but `name` may be null.
struct OptionEntry {
  const char* name;   // key written after the dash on the command line
  const char* alias;  // second key
  // Stores the value of a terminated, trimmed, non-empty text; false when the
  // text is rejected, which leaves the setting as it was (except `setUnit`).
  bool (*parse)(const char* text);
  void (*setDefault)();
  // Number of rows right after this one that the driver passes over.
  int32_t (*skipCount)();
};

// Row positions in `sharedOptionRows` and in every front end's table.
enum OptionIndex : int {
  OptionMode,
  OptionBeginDate,
  OptionEndDate,
  OptionBeginUnix,
  OptionEndUnix,
  OptionPath,
  OptionAccount,
  OptionServiceLink,
  OptionClassFilter,
  OptionSrcAddr,
  OptionDstAddr,
  OptionSrcPort,
  OptionDstPort,
  OptionProtocol,
  OptionReport,
  OptionAggStep,
  OptionUnit,
  OptionOutFile,
  kOptionCount
};

// The 18 rows in fixed order. Constant-initialised, so the front ends' tables
// may copy rows from it during static initialisation.
extern const OptionEntry sharedOptionRows[kOptionCount];

// Row operations. Each `parse` returns true when the text was accepted.

bool setMode(const char* text);  // workMode; changed only when the whole text is accepted
void defaultMode();              // ModeReports

// A local date and time (day.month.year [hour[:minute[:second]]]), stored as
// Unix seconds.
bool setBeginDate(const char* text);
bool setEndDate(const char* text);
// Unix seconds, 0 to 2147483647. Runs after the date rows, so it wins.
bool setBeginUnix(const char* text);
bool setEndUnix(const char* text);

// Stores the data directory, appending the platform's separator when the
// text does not end with one, since the scans append file names directly.
// On Windows a trailing '/' counts as a separator. Always true.
bool setDataPath(const char* text);
// The GUI's parse of the path row; the console's row does the same.
bool setDataPathWithSeparator(const char* text);
void defaultDataPath();  // the platform's default data directory

bool setAccount(const char* text);      // 0 to 2147483647
bool setServiceLink(const char* text);  // 0 to 2147483647

// Every character "1"/"n", "2"/"i", "3"/"o", "4"/"p" (lower case) or white
// space; the last one decides; stored only when the whole text is accepted.
bool setClassFilter(const char* text);
void defaultClassFilter();  // ClassNone

bool setSrcAddr(const char* text);  // dotted IPv4 address
bool setDstAddr(const char* text);
bool setSrcPort(const char* text);  // 0 to 65535
bool setDstPort(const char* text);

// A protocol number (at most 3 digits) or name of `protocolNames`, names in
// any letter case.
bool setProtocol(const char* text);
// 3 in converter mode, where report, aggstep and unit mean nothing; else 0.
int32_t skipAfterProtocol();

// "1", "2", "3" set the report type as they come; any other character makes
// it ReportRaw. Never rejects.
bool setReport(const char* text);
void defaultReport();  // ReportRaw
// 1 (pass over aggstep) unless the report type is ReportAggregated.
int32_t skipAfterReport();

// Hours, 0 to 65535, only while the report type is ReportAggregated; with any
// other report type the text is accepted and ignored.
bool setAggStep(const char* text);
void defaultAggStep();  // 1 hour, only while the report type is ReportAggregated

// Writes trafficUnit item by item, so a rejected text may leave the unit of
// its last recognised character.
bool setUnit(const char* text);
void defaultUnit();  // UnitMegabytes

bool setOutFile(const char* text);  // always true
void defaultOutFile();              // "out.csv" for reports, "out.sql" for the converter

#endif
