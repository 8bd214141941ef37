/*
 * Tests runOptionTable, which walks optionTable and fills the shared settings from command-line
 * options, answers read from a stream, and defaults. Each case resets settings, sets the saved
 * arguments and the cancel state, and runs the driver on a file holding the typed input. It then
 * compares the resulting settings, rendered as text fields, and the captured output against the
 * prompts of the rows expected to be asked. Expected output is built by calling each row's own
 * prompt, so the first test checks which rows are asked and in what order. The second test pins
 * the prompt bytes themselves.
 */
#include "console/option_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/console_texts.h"
#include "platform/platform.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace {

using Fields = std::map<std::string, std::string>;

// An unset optional renders as "-" so that unset and zero stay distinct in the compared maps.
std::string optional(const OptionalInt& value) {
  return value.given() ? std::to_string(value.value) : "-";
}

// Every setting that the option rows write, as text.
Fields settingsFields() {
  // The path is compared with the platform default so the expected maps need not spell out that
  // platform-dependent text.
  return {
      {"mode", std::to_string(settings.workMode)},
      {"bp", optional(settings.beginTime)},
      {"ep", optional(settings.endTime)},
      {"path", settings.dataPath == platform::defaultDataPath() ? "<default>" : settings.dataPath},
      {"a", optional(settings.filterAccount)},
      {"s", optional(settings.filterServiceLink)},
      {"cf", std::to_string(settings.classFilter)},
      {"sa", optional(settings.filterSrcAddr)},
      {"da", optional(settings.filterDstAddr)},
      {"sp", optional(settings.filterSrcPort)},
      {"dp", optional(settings.filterDstPort)},
      {"pr", optional(settings.filterProtocol)},
      {"report", std::to_string(settings.reportType)},
      {"step", std::to_string(settings.aggregationStep)},
      {"unit", std::to_string(settings.trafficUnit)},
      {"out", settings.outFileName},
  };
}

// The settings as no row has touched them.
Fields untouched(const Fields& changes) {
  // Starting values are 0 for the enumerated settings, "-" for unset optionals, and empty text for
  // path and output name. Assigning through operator[] overrides an existing key, and would add
  // one that is not there.
  Fields fields = {{"mode", "0"}, {"bp", "-"},     {"ep", "-"},   {"path", ""},
                   {"a", "-"},    {"s", "-"},      {"cf", "0"},   {"sa", "-"},
                   {"da", "-"},   {"sp", "-"},     {"dp", "-"},   {"pr", "-"},
                   {"report", "0"}, {"step", "0"}, {"unit", "0"}, {"out", ""}};
  for (const auto& change : changes) fields[change.first] = change.second;
  return fields;
}

// The settings after a report-mode pass in which every row took its default.
Fields defaults(const Fields& changes) {
  // A report-mode pass with every default: default path, report type 1, unit 3 and out.csv.
  // Converter cases override report and unit back to "0" and out to "out.sql" on top of this.
  Fields fields = untouched({{"path", "<default>"}, {"report", "1"}, {"unit", "3"}, {"out", "out.csv"}});
  for (const auto& change : changes) fields[change.first] = change.second;
  return fields;
}

struct DriverRun {
  std::string output;
  long inputConsumed = 0;
};

// Writes the input to a scratch file so the driver reads a real FILE*. ftell afterwards shows how
// far it read, which lets the caller confirm that a non-interactive or cancelled pass consumed
// nothing.
DriverRun runDriver(bool nonInteractive, const std::string& input) {
  testing_support::ScratchDir dir;
  const std::string inputPath = dir.file("input");
  testing_support::writeFile(inputPath, input);
  FILE* in = std::fopen(inputPath.c_str(), "r");
  if (in == nullptr) throw std::runtime_error("cannot open " + inputPath);
  DriverRun run;
  run.output = captureOutput([&](FILE* out) { runOptionTable(nonInteractive, in, out); });
  run.inputConsumed = std::ftell(in);
  std::fclose(in);
  return run;
}

// Linear search of optionTable by row name. It throws on an unknown name, so a mistyped name in a
// case fails the test instead of matching no row.
int rowOf(const std::string& key) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (key == optionTable[i].name) return i;
  }
  throw std::invalid_argument("no option row " + key);
}

// What the driver writes when it asks the rows `asked` in this order; "!"
// stands for the rejection message.
std::string expectedDialogue(const std::vector<std::string>& asked) {
  std::string text;
  for (const std::string& item : asked) {
    if (item == "!") {
      // The rejection message goes through consoleBytes because the driver writes it through the
      // console writer. Prompts are captured from the rows themselves, so they come out in
      // whatever bytes the row writes.
      text += consoleBytes(std::string(console_text::kRejectedAnswer) + "\n");
    } else {
      text += captureOutput([&](FILE* out) { optionTable[rowOf(item)].prompt(out); });
    }
  }
  return text;
}

std::string repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// The prompted rows from `mode` to `proto`.
const std::vector<std::string> kRowsBeforeReport = {"mode", "bp",      "ep",      "path",
                                                    "a",    "s",       "cf",      "srcaddr",
                                                    "dstaddr", "srcport", "dstport", "proto"};

// Takes `first` by value, so the caller's vector is left as it was and the copy is returned with
// `second` appended.
std::vector<std::string> join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `asked` lists row names in prompting order, with "!" for each rejection message. `expected` is
// the complete settings map after the run.
struct DriverCase {
  const char* title;
  std::vector<std::string> arguments;
  bool nonInteractive;
  bool cancelBefore;
  std::string input;
  std::vector<std::string> asked;
  Fields expected;
};

class OptionDriver : public ConsoleTest {};

TEST_F(OptionDriver, FillsTheSettingsFromCommandLinePromptsAndDefaults) {
  // In the last-but-two case, three blank lines answer mode, bp and ep. The first 1022 characters
  // of the long line then answer path, and the trailing "7" answers the account question. The
  // stored path gets the platform separator appended.
  const std::string longPath(1022, 'x');
  const DriverCase cases[] = {
      {"noi: command-line values, defaults for the rest, the report row skips aggstep",
       {"-a", "5", "-u=k", "-out", " x.csv "}, true, false, "junk\n", {},
       defaults({{"a", "5"}, {"unit", "2"}, {"out", "x.csv"}})},
      {"noi converter mode passes over report, aggstep and unit",
       {"-mode=c", "-s=3"}, true, false, "", {},
       defaults({{"mode", "1"}, {"s", "3"}, {"report", "0"}, {"unit", "0"}, {"out", "out.sql"}})},
      {"a protocol from the command line applies no skip count, even in converter mode",
       {"-mode=c", "-pr=tcp"}, true, false, "", {},
       defaults({{"mode", "1"}, {"pr", "6"}, {"out", "out.sql"}})},
      {"noi report type 2 gives the default step",
       {"-rep=2", "-a=0"}, true, false, "", {},
       defaults({{"a", "0"}, {"report", "2"}, {"step", "1"}})},
      {"the key wins over the alias; bt, a later row, wins over bp",
       {"-sa=2.2.2.2", "-srcaddr=1.1.1.1", "-bp=5.3.2007", "-bt=100", "-et", "200", "-dp=80"}, true,
       false, "", {},
       defaults({{"sa", "16843009"}, {"bp", "100"}, {"ep", "200"}, {"dp", "80"}})},
      {"empty or rejected command-line values are not asked for",
       {"-a=", "-s=abc", "-u=", "-cf=P", "-mode=C", "-sp=65536"}, false, false, "",
       {"bp", "ep", "path", "srcaddr", "dstaddr", "dstport", "proto", "report", "outfile"},
       defaults({})},
      {"end of input: every later question is written and takes its default",
       {}, false, false, "",
       join(kRowsBeforeReport, {"report", "unit", "outfile"}), defaults({})},
      {"blank answers take the default; converter mode skips report, aggstep and unit",
       {}, false, false, "c\n" + repeat(" \t \n", 20),
       join(kRowsBeforeReport, {"outfile"}),
       defaults({{"mode", "1"}, {"report", "0"}, {"unit", "0"}, {"out", "out.sql"}})},
      {"mode 2 then end of input asks for the dump file",
       {}, false, false, "  2  \n",
       join(kRowsBeforeReport, {"outfile"}),
       defaults({{"mode", "1"}, {"report", "0"}, {"unit", "0"}, {"out", "out.sql"}})},
      {"a rejected answer is asked again until one parses",
       {}, false, false, "\n\n\n\nabc\n-5\n42\n",
       join({"mode", "bp", "ep", "path", "a", "!", "a", "!", "a", "s", "cf", "srcaddr", "dstaddr",
             "srcport", "dstport", "proto"},
            {"report", "unit", "outfile"}),
       defaults({{"a", "42"}})},
      {"report type 2 asks for the step",
       {}, false, false, repeat("\n", 12) + "2\n24\nk\nr.csv\n",
       join(kRowsBeforeReport, {"report", "aggstep", "unit", "outfile"}),
       defaults({{"report", "2"}, {"step", "24"}, {"unit", "2"}, {"out", "r.csv"}})},
      {"report type 3 does not ask for the step",
       {}, false, false, repeat("\n", 12) + "3\n\n\n",
       join(kRowsBeforeReport, {"report", "unit", "outfile"}), defaults({{"report", "3"}})},
      {"a protocol typed in converter mode skips report, aggstep and unit",
       {"-mode=c"}, false, false, repeat("\n", 10) + "udp\n",
       {"bp", "ep", "path", "a", "s", "cf", "srcaddr", "dstaddr", "srcport", "dstport", "proto",
        "outfile"},
       defaults({{"mode", "1"}, {"pr", "17"}, {"report", "0"}, {"unit", "0"}, {"out", "out.sql"}})},
      {"a line longer than 1022 characters answers two questions",
       {}, false, false, "\n\n\n" + longPath + "7\n",
       join(kRowsBeforeReport, {"report", "unit", "outfile"}),
       defaults({{"path", longPath + platform::kPathSeparator}, {"a", "7"}})},
      {"a cancel stops the pass at the first question; earlier command-line rows are kept",
       {"-mode=c", "-bt=100"}, false, true, "1\n", {}, untouched({{"mode", "1"}})},
      {"a cancel does not stop a non-interactive pass",
       {"-a=1"}, true, true, "", {}, defaults({{"a", "1"}})},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Reset for each case, because the fixture resets only between tests while every run writes
    // into the shared settings.
    settings = Settings{};
    setArguments(c.arguments);
    // A cancel requested before an interactive run must stop it before its first prompt, yet keep
    // rows already applied from the command line. In that case mode stays 1 from -mode=c, while bp
    // is never reached and -bt=100 is not applied.
    if (c.cancelBefore) {
      requestCancel();
    } else {
      clearCancel();
    }

    const DriverRun run = runDriver(c.nonInteractive, c.input);

    EXPECT_EQ(settingsFields(), c.expected);
    EXPECT_EQ(run.output, expectedDialogue(c.asked));
    // Only non-interactive and cancelled passes must leave the input unread; interactive passes
    // are not checked for how much they read.
    if (c.nonInteractive || c.cancelBefore) {
      EXPECT_EQ(run.inputConsumed, 0) << "input was read";
    }
  }
}

// The questions, byte for byte, of two whole interactive passes.
TEST_F(OptionDriver, WritesTheQuestionsExactly) {
  const std::string mode = "Режим работы (1 - отчеты, 2 - конвертер) [1] : ";
  const std::string begin = "Дата и время начала периода (дд-мм-гггг чч:мм:сс) [] : ";
  const std::string end = "Дата и время конца периода (дд-мм-гггг чч:мм:сс) [] : ";
  const std::string path =
      std::string("Путь к файлам данных [\"") + platform::defaultDataPath() + "\"] : ";
  const std::string filters =
      "Идентификатор лицевого счета [] : "
      "Идентификатор сервисной связки [] : "
      "Фильтр трафика (1 - нет, 2 - входящий, 3 - исходящий, 4 - платный) [1] : "
      "IP адрес источника [] : "
      "IP адрес получателя [] : "
      "Порт источника [] : "
      "Порт получателя [] : "
      "Протокол [] : ";
  const std::string report = "Тип отчета (1 - без обработки, 2 - с агрегацией, 3 - суммарный) [1] : ";
  const std::string step = "Шаг агрегации в часах [1] : ";
  const std::string unit = "Единица трафика (b - байт, k - Кб, m - Мб) [m] : ";
  const std::string reportFile = "Имя файла с отчетом [\"out.csv\"] : ";
  const std::string dumpFile = "Имя файла с дампом [\"out.sql\"] : ";
  const std::string rejected = "Неправильные данные или не тот формат\n";

  // Report mode: a rejected date, report type 2, end of input after it.
  DriverRun run = runDriver(false, "\n31.02.2007\n" + repeat("\n", 11) + "2\n");
  // The first "\n" answers mode, and the date is refused, so the begin prompt repeats. Eleven
  // blank lines answer begin through proto, "2" picks report type 2 so the step is asked, and end
  // of input leaves step, unit and the report file to their defaults.
  EXPECT_EQ(run.output, consoleBytes(mode + begin + rejected + begin + end + path + filters +
                                     report + step + unit + reportFile));

  // Reset so the first run's choices do not carry into this pass. "c" selects converter mode,
  // which asks for the dump file instead of report, step and unit; every later question meets end
  // of input.
  settings = Settings{};
  run = runDriver(false, "c\n");
  EXPECT_EQ(run.output, consoleBytes(mode + begin + end + path + filters + dumpFile));
}

}  // namespace
