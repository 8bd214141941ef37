#include "console/option_driver.h"

#include <memory>
#include <optional>
#include <string>

#include "console/console_texts.h"
#include "console/console_writer.h"
#include "console/prompts.h"
#include "core/command_line.h"
#include "core/settings.h"
#include "core/text_helpers.h"
#include "platform/platform.h"

namespace {

// `sharedOptionRows` is constant-initialised, so it is complete before this
// table's dynamic initialisation copies from it.
ConsoleOptionEntry withPrompt(OptionIndex index, void (*prompt)(FILE*)) {
  const OptionEntry& shared = sharedOptionRows[index];
  return {shared.name, shared.alias, prompt, shared.parse, shared.setDefault, shared.skipCount};
}

constexpr int kAnswerBufferSize = 1024;
// The longest piece of a line taken as one answer; the rest of a longer line
// answers the next question.
constexpr int kAnswerMaxLength = 1022;

void applyDefault(const ConsoleOptionEntry& row) {
  if (row.setDefault != nullptr) row.setDefault();
}

// The number of following rows to pass over.
int32_t rowsToSkip(const ConsoleOptionEntry& row) {
  if (row.skipCount == nullptr) return 0;
  const int32_t count = row.skipCount();
  return count > 0 ? count : 0;
}

std::optional<std::string> commandLineValue(const ConsoleOptionEntry& row) {
  std::optional<std::string> value = findOptionValue(row.name);
  if (!value && row.alias != nullptr) value = findOptionValue(row.alias);
  return value;
}

// Asks `row` until it has an answer that parses or a blank one (end of input
// included), which takes the default.
void askRow(const ConsoleOptionEntry& row, char* buffer, FILE* in, FILE* out) {
  for (;;) {
    buffer[0] = '\0';
    row.prompt(out);
    // An interrupted or failed read counts as an empty answer; so does a
    // cancel that came before the read began.
    if (!platform::waitForInput(in, isCancelRequested) ||
        std::fgets(buffer, kAnswerMaxLength + 1, in) == nullptr) {
      buffer[0] = '\0';
    }
    stripLineEnd(buffer);
    // Typed or redirected, the answer is in the console's code page; names
    // and values are taken in the system's.
    const std::string answer = platform::consoleInputToSystemText(trimmedCopy(buffer));
    if (answer.empty()) {
      applyDefault(row);
      return;
    }
    if (row.parse == nullptr || row.parse(answer.c_str())) return;
    consoleWriteLine(out, console_text::kRejectedAnswer);
  }
}

}  // namespace

const ConsoleOptionEntry optionTable[kOptionCount] = {
    withPrompt(OptionMode, promptMode),
    withPrompt(OptionBeginDate, promptBegin),
    withPrompt(OptionEndDate, promptEnd),
    withPrompt(OptionBeginUnix, nullptr),
    withPrompt(OptionEndUnix, nullptr),
    withPrompt(OptionPath, promptPath),
    withPrompt(OptionAccount, promptAccount),
    withPrompt(OptionServiceLink, promptServiceLink),
    withPrompt(OptionClassFilter, promptClassFilter),
    withPrompt(OptionSrcAddr, promptSrcAddr),
    withPrompt(OptionDstAddr, promptDstAddr),
    withPrompt(OptionSrcPort, promptSrcPort),
    withPrompt(OptionDstPort, promptDstPort),
    withPrompt(OptionProtocol, promptProtocol),
    withPrompt(OptionReport, promptReport),
    withPrompt(OptionAggStep, promptAggStep),
    withPrompt(OptionUnit, promptUnit),
    withPrompt(OptionOutFile, promptOutFile),
};

void runOptionTable(bool nonInteractive, FILE* in, FILE* out) {
  std::unique_ptr<char[]> answerBuffer;
  if (!nonInteractive) answerBuffer.reset(new char[kAnswerBufferSize]);

  for (int index = 0; index < kOptionCount; ++index) {
    const ConsoleOptionEntry& row = optionTable[index];

    if (std::optional<std::string> value = commandLineValue(row)) {
      const std::string text = trimmedCopy(*value);
      if (!text.empty()) {
        if (row.parse != nullptr) row.parse(text.c_str());
      } else {
        applyDefault(row);
      }
      continue;
    }

    if (nonInteractive || row.prompt == nullptr) {
      applyDefault(row);
    } else {
      if (isCancelRequested()) return;
      askRow(row, answerBuffer.get(), in, out);
    }
    index += rowsToSkip(row);
  }
}

void runOptionTable(bool nonInteractive) { runOptionTable(nonInteractive, stdin, stdout); }
