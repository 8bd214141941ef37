// Every text that the console program writes, kept once, in UTF-8. Nothing
// here is written directly: the console writer (console_writer.h) converts
// each text to the console's code page at output.
#ifndef OSTREL_CONSOLE_CONSOLE_TEXTS_H
#define OSTREL_CONSOLE_CONSOLE_TEXTS_H

namespace console_text {

// Line end of every console line; the C runtime widens it where the platform
// wants a carriage return too.
extern const char kLineEnd[];

// The help screen of "-h", byte for byte, including its closing empty line.
extern const char kUsage[];

// Refusals and failures of the run; each is written followed by a line end.
extern const char kNoFilterValues[];
extern const char kAggregationWithoutBounds[];
extern const char kSummaryWithoutBegin[];
extern const char kBadAggregationStep[];  // aggregation step below 1 hour
extern const char kCannotOpenOutput[];
// The texts of unexpected errors and of skipped inputs are shared with the
// dialog program (core/run_messages.h).

// Written, followed by a line end, when a prompt's answer is rejected.
extern const char kRejectedAnswer[];

// Prompt texts. Each ends with " : " and no line end, so the answer is typed
// on the same line; the bracket shows the value an empty answer takes.
extern const char kPromptMode[];
extern const char kPromptBegin[];
extern const char kPromptEnd[];
// The path prompt is kPromptPathOpen, the default data path in double
// quotes, then kPromptBracketClose.
extern const char kPromptPathOpen[];
extern const char kPromptBracketClose[];
extern const char kPromptAccount[];
extern const char kPromptServiceLink[];
extern const char kPromptClassFilter[];
extern const char kPromptSrcAddr[];
extern const char kPromptDstAddr[];
extern const char kPromptSrcPort[];
extern const char kPromptDstPort[];
extern const char kPromptProtocol[];
extern const char kPromptReport[];
extern const char kPromptAggStep[];
extern const char kPromptUnit[];
extern const char kPromptReportFile[];  // output file prompt in report mode
extern const char kPromptDumpFile[];    // output file prompt in converter mode

// Progress of the two file scans. The phase text ends with five blanks: the
// percentage (four backspaces, "%3d%%") overwrites the last four of them
// and then itself, and the closing text blanks it out again.
extern const char kScanningDatabaseFiles[];
extern const char kScanningRawFiles[];
extern const char kProgressPercentFormat[];  // printf format taking one int
extern const char kProgressClear[];

}  // namespace console_text

#endif
