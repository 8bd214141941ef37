// The console's questions, one per prompted option row. Each writes its
// question to `out` in the console's code page, without a line end, so the
// answer is typed on the same line. The bracket shows the value an empty
// answer takes; it is fixed and never echoes an earlier answer.
#ifndef OSTREL_CONSOLE_PROMPTS_H
#define OSTREL_CONSOLE_PROMPTS_H

#include <cstdio>

void promptMode(FILE* out);
void promptBegin(FILE* out);
void promptEnd(FILE* out);
void promptPath(FILE* out);  // shows the platform's default data path
void promptAccount(FILE* out);
void promptServiceLink(FILE* out);
void promptClassFilter(FILE* out);
void promptSrcAddr(FILE* out);
void promptDstAddr(FILE* out);
void promptSrcPort(FILE* out);
void promptDstPort(FILE* out);
void promptProtocol(FILE* out);
void promptReport(FILE* out);
void promptAggStep(FILE* out);
void promptUnit(FILE* out);
// Asks for the report file or, in converter mode, for the dump file; reads
// `settings.workMode`, which the mode row settles earlier in the pass.
void promptOutFile(FILE* out);

#endif
