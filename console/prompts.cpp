/*
 * Writes the question for each prompted option row to `out` through consoleWrite, taking its text
 * from console_text; most questions are fixed strings, while the path and output-file questions
 * are assembled or chosen when called.
 */
#include "console/prompts.h"

#include <string>

#include "console/console_texts.h"
#include "console/console_writer.h"
#include "platform/platform.h"
#include "core/settings.h"

using namespace console_text;

void promptMode(FILE* out) { consoleWrite(out, kPromptMode); }
void promptBegin(FILE* out) { consoleWrite(out, kPromptBegin); }
void promptEnd(FILE* out) { consoleWrite(out, kPromptEnd); }

// The default data path comes in the system's text and is converted to UTF-8 before it is quoted
// between the opening text and the closing bracket.
void promptPath(FILE* out) {
  const std::string path = platform::systemTextToUtf8(platform::defaultDataPath());
  consoleWrite(out, std::string(kPromptPathOpen) + '"' + path + '"' + kPromptBracketClose);
}

void promptAccount(FILE* out) { consoleWrite(out, kPromptAccount); }
void promptServiceLink(FILE* out) { consoleWrite(out, kPromptServiceLink); }
void promptClassFilter(FILE* out) { consoleWrite(out, kPromptClassFilter); }
void promptSrcAddr(FILE* out) { consoleWrite(out, kPromptSrcAddr); }
void promptDstAddr(FILE* out) { consoleWrite(out, kPromptDstAddr); }
void promptSrcPort(FILE* out) { consoleWrite(out, kPromptSrcPort); }
void promptDstPort(FILE* out) { consoleWrite(out, kPromptDstPort); }
void promptProtocol(FILE* out) { consoleWrite(out, kPromptProtocol); }
void promptReport(FILE* out) { consoleWrite(out, kPromptReport); }
void promptAggStep(FILE* out) { consoleWrite(out, kPromptAggStep); }
void promptUnit(FILE* out) { consoleWrite(out, kPromptUnit); }

// Every mode other than ModeConverter gets the report-file question.
void promptOutFile(FILE* out) {
  consoleWrite(out, settings.workMode == ModeConverter ? kPromptDumpFile : kPromptReportFile);
}
