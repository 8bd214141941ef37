// What the console program says: the usage text, its refusals, and the
// questions it asks when options are missing, answered through a pipe; and
// the configuration file it reads when it is started through PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"

namespace e2e {
namespace {

std::string line(const std::string& utf8) { return consoleText(utf8) + "\n"; }

std::vector<std::string> withArgs(std::vector<std::string> base,
                                  const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

TEST(Console, HelpWritesOnlyTheUsageText) {
  const std::string usage = consoleText(
      "\n"
      "\t-mode\tРежим работы\n"
      "\t-cf\tФильтр трафика\n"
      "\t-bp\t\tНачало периода (дата/время)\n"
      "\t-ep\t\tКонец периода (дата/время)\n"
      "\t-bt\t\tНачало периода (время Unix)\n"
      "\t-et\t\tКонец периода (время Unix)\n"
      "\t-path\t\tПуть к файлам данных\n"
      "\t-a\t\tИдентификатор лицевого счета\n"
      "\t-s\t\tИдентификатор сервисной связки\n"
      "\t-srcaddr, -sa\tIP адрес источника\n"
      "\t-dstaddr, -da\tIP адрес получателя\n"
      "\t-srcport, -sp\tПорт источника\n"
      "\t-dstport, -dp\tПорт получателя\n"
      "\t-proto, -pr\tПротокол\n"
      "\t-outfile, -out\tИмя выходного файла\n"
      "\t-noi\t\tНеинтерактивный режим\n"
      "\t-q\t\tРабота без вывода сообщений\n"
      "\t-report, -rep\tТип отчета\n"
      "\t-aggstep, -astp\tШаг агрегации в часах\n"
      "\t-unit, -u\tЕдиница трафика\n"
      "\n");
  // Whether interactive or not, with a complete run's options: no question,
  // no run.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-a=1", "-path=data", "-h"}, {"-noi", "-h", "-a=1", "-path=data"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Sandbox box;
    addSampleTraffic(box);
    const RunResult result = box.run(args, "1\n2\n3\n");
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

TEST(Console, RefusalsWriteTheirMessageAndCreateNothing) {
  const std::string noFilter = line("Недостаточно данных для фильтрации");
  const std::string noBounds = line("Агрегация невозможна, не заданы полностью границы времени");
  const std::string noBegin = line("Суммирование невозможно, не задано начало периода");
  const std::string badStep = line("Агрегация невозможна, неверный шаг агрегации");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, noFilter},
      // Values that do not parse are dropped without a word.
      {{"-a=abc", "-sp=65536", "-sa=1.2.3", "-pr=5", "-bt=-5"}, noFilter},
      {{"-rep=2"}, noFilter},
      {{"-a=1", "-rep=2", "-bt=" + at(0)}, noBounds},
      {{"-a=1", "-rep=2", "-ep=01.01.2008"}, noBounds},
      {{"-a=1", "-rep=3", "-et=" + at(3600)}, noBegin},
      {{"-a=1", "-rep=2", "-bt=" + at(1), "-et=" + at(3600), "-aggstep=0"}, badStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox box;
    addSampleTraffic(box);
    const RunResult result = box.run(withArgs({"-noi", "-path=data"}, c.args));
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

TEST(Console, OutputThatCannotBeCreatedIsReportedAfterTheScans) {
  Sandbox box;
  addSampleTraffic(box);
  const RunResult result = box.run({"-noi", "-path=data", "-a=1", "-out=missing/report.csv"});
  expectCleanExit(box, result);
  EXPECT_EQ(result.out,
            consoleText("Идет обработка dbs файлов     ") + "\b\b\b\b100%\b\b\b\b    \n" +
                consoleText("Идет обработка vrx файлов     ") +
                "\b\b\b\b 50%\b\b\b\b100%\b\b\b\b    \n" +
                line("Не могу открыть файл с выходными данными"));
  EXPECT_EQ(box.rootEntries(), kOnlyInputs);
}

TEST(Console, StartedThroughPathReadsTheConfigurationBesideItself) {
  if (!runsNatively()) GTEST_SKIP() << "starts the program through the Linux PATH";
  Sandbox box;
  addSampleTraffic(box);
  // TEMP of the environment is missing: only the temp_path beside the
  // program makes the run work. The file in the current directory names
  // other classes and a directory that does not exist.
  std::filesystem::remove(box.path("TEMP"));
  std::filesystem::create_directory(box.path("work"));
  box.writeConfig("paid_classes=3-4\ntemp_path=" + box.path("work") + "\n");
  testing_support::writeFile(box.path("ostrel.cnf"),
                             "paid_classes=1\ntemp_path=" + box.path("missing") + "\n");
  // As a shell starts it: found in a folder of PATH, named without one.
  const std::string command = "PATH=\"$PWD/bin:$PATH\" exec " + box.programName() + " \"$@\"";
  const RunResult result = box.startTool("/bin/sh", {"-c", command, "sh", "-noi", "-q", "-path=data",
                                                     "-pr=tcp", "-cf=p", "-stdout"})
                               ->finish();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{3630, 7260}));
  EXPECT_TRUE(std::filesystem::is_empty(box.path("work")));
}

TEST(Console, ProgramInALongPathReadsTheConfigurationBesideItself) {
  if (!runsAsLinuxProcess()) GTEST_SKIP() << "Windows paths past MAX_PATH are another matter";
  Sandbox box;
  addSampleTraffic(box);
  // Program paths of 255 to 1000 characters, around the sizes a buffer for
  // the path might take: one character lost and the file beside it is not
  // found.
  for (size_t length : {255u, 256u, 257u, 511u, 512u, 513u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string program = "/" + box.programName();
    std::string folder = box.path("long");
    for (int n = 0; folder.size() + program.size() < length; ++n) {
      const size_t left = length - program.size() - folder.size() - 1;
      // Folder names of at most 200 characters (a name may have 255).
      const size_t part = left > 210 ? 200 : left;
      folder += "/" + std::string(part, static_cast<char>('a' + n % 26));
    }
    ASSERT_EQ((folder + program).size(), length);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(box.path("bin") + program, folder + program);
    testing_support::writeFile(folder + "/ostrel.cnf", "paid_classes=3-4\n");
    const RunResult result = box.startTool(folder + program, {"-noi", "-q", "-path=data", "-pr=tcp",
                                                              "-cf=p", "-stdout"})
                                 ->finish();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{3630, 7260}));
    std::filesystem::remove_all(box.path("long"));
  }
}

// The questions, as the program writes them (no line end: the answer is
// typed on the same line).
const char kMode[] = "Режим работы (1 - отчеты, 2 - конвертер) [1] : ";
const char kBegin[] = "Дата и время начала периода (дд-мм-гггг чч:мм:сс) [] : ";
const char kEnd[] = "Дата и время конца периода (дд-мм-гггг чч:мм:сс) [] : ";
const char kAccount[] = "Идентификатор лицевого счета [] : ";
const char kLink[] = "Идентификатор сервисной связки [] : ";
const char kClass[] =
    "Фильтр трафика (1 - нет, 2 - входящий, 3 - исходящий, 4 - платный) [1] : ";
const char kSrcAddr[] = "IP адрес источника [] : ";
const char kDstAddr[] = "IP адрес получателя [] : ";
const char kSrcPort[] = "Порт источника [] : ";
const char kDstPort[] = "Порт получателя [] : ";
const char kProtocol[] = "Протокол [] : ";
const char kReport[] = "Тип отчета (1 - без обработки, 2 - с агрегацией, 3 - суммарный) [1] : ";
const char kAggStep[] = "Шаг агрегации в часах [1] : ";
const char kUnit[] = "Единица трафика (b - байт, k - Кб, m - Мб) [m] : ";
const char kReportFile[] = "Имя файла с отчетом [\"out.csv\"] : ";
const char kDumpFile[] = "Имя файла с дампом [\"out.sql\"] : ";
const char kRejected[] = "Неправильные данные или не тот формат\n";

std::string asked(const std::vector<const char*>& texts) {
  std::string out;
  for (const char* text : texts) out += consoleText(text);
  return out;
}

// The raw report of account 2, in bytes.
std::string rawReportOfAccount2() {
  return reportFile({
      R"(;;;;;;;)",
      kRawColumns,
      R"("01.01.2008 00:02:00";"10.0.0.2";"192.168.1.1";"UDP";53;1030;1048576;2)",
      R"("01.01.2008 02:01:00";"10.0.0.1";"192.168.1.1";"TCP";1027;443;4096;4)",
      R"(;;;;;;;)",
      R"("Всего";;;;;;1052672;)",
  });
}

TEST(Console, QuestionsTakeAnswersFromStandardInput) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::vector<const char*> questions;
    std::string outName;
    std::string outBytes;
  } cases[] = {
      {"a rejected date is asked again; blank answers take the defaults",
       {"-q", "-path=data"},
       "\n32.01.2008\n   \n\n2\n\n\n\n\n\n\n\n\nb\n\n",
       {kMode, kBegin, kRejected, kBegin, kEnd, kAccount, kLink, kClass, kSrcAddr, kDstAddr,
        kSrcPort, kDstPort, kProtocol, kReport, kUnit, kReportFile},
       "out.csv",
       rawReportOfAccount2()},
      {"the aggregated report asks for its step; input ends before the file name",
       {"-q", "-path=data", "-a=1", "-bt=" + at(1), "-et=" + at(10799)},
       "\n\n\n\n\n\n\n\n\n\n2\nx\n1\nk",
       {kMode, kBegin, kEnd, kLink, kClass, kSrcAddr, kDstAddr, kSrcPort, kDstPort, kProtocol,
        kReport, kAggStep, kRejected, kAggStep, kUnit, kReportFile},
       "out.csv",
       reportFile(hourlyReportOfAccount1())},
      {"converter mode passes over the report questions and names the dump",
       {"-q", "-path=data"},
       "c\n\n\n2\n",
       {kMode, kBegin, kEnd, kAccount, kLink, kClass, kSrcAddr, kDstAddr, kSrcPort, kDstPort,
        kProtocol, kDumpFile},
       "out.sql",
       dumpOfAccount2()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    addSampleTraffic(box);
    const RunResult result = box.run(c.args, c.input);
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, asked(c.questions));
    EXPECT_EQ(box.output(c.outName), c.outBytes);
  }
}

TEST(Console, AnswersInTheConsolesCodePageNameTheDataAndTheReport) {
  // Typed at the console (or redirected from a file made there), names come
  // in the console's code page; the program finds and creates the files
  // under the names the user sees.
  const std::string dataFolder = "Мои данные";
  const std::string report = "отчёт.csv";
  Sandbox box;
  addSampleTraffic(box);
  std::filesystem::rename(box.path("data"), box.path(dataFolder));
  // Every other option is given, so that only the path and the report file
  // are asked.
  const RunResult result =
      box.run({"-q", "-mode=", "-bp=", "-ep=", "-a=2", "-s=", "-cf=", "-sa=", "-da=", "-sp=",
               "-dp=", "-pr=", "-rep=", "-astp=", "-u=b"},
              consoleText(dataFolder) + "\n" + consoleText(report) + "\n");
  expectCleanExit(box, result);
  const std::string lastQuestion = consoleText(kReportFile);
  ASSERT_GE(result.out.size(), lastQuestion.size());
  EXPECT_EQ(result.out.substr(result.out.size() - lastQuestion.size()), lastQuestion) << result.out;
  std::vector<std::string> entries = {"TEMP", "bin", dataFolder, report};
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(box.rootEntries(), entries);
  EXPECT_EQ(box.output(report), rawReportOfAccount2());
}

TEST(Console, InterruptWhileAQuestionWaitsEndsTheQuestions) {
  if (!runsNatively() && !runsUnderWine()) {
    GTEST_SKIP() << "signals go to the runner, not the program";
  }
  // The options after the interrupted question are not even taken from the
  // command line, so only a filter given before it counts.
  const struct {
    std::vector<std::string> args;
    const char* question;
    std::string afterQuestion;
    std::string typed;  // the start of an answer, without its line end
  } cases[] = {
      {{"-path=data", "-a=1"}, kMode, line("Недостаточно данных для фильтрации"), ""},
      {{"-mode=1", "-bp=01.01.2008", "-ep=02.01.2008", "-path=data", "-a=1"}, kLink, "", ""},
      // The read of the answer has begun and waits for the rest of the line.
      {{"-path=data", "-a=1", "-out=r.csv"}, kMode, line("Недостаточно данных для фильтрации"), "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox box;
    addSampleTraffic(box);
    std::unique_ptr<Child> child = box.start(c.args);
    ASSERT_TRUE(child->waitForOutput(consoleText(c.question), 10000));
    if (!c.typed.empty()) {
      child->write(c.typed);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    child->sendSignal(SIGINT);
    if (runsNatively()) {
      // The read is broken off: the question ends with an empty answer while
      // standard input stays open and nothing is typed.
      EXPECT_TRUE(child->waitForEnd(3000)) << "still waiting for the answer";
    } else {
      // Under Wine standard input is a pipe, not a console, and as on Windows
      // Ctrl+C does not break off a read of a pipe; the handler runs a moment
      // later on a thread made for the interrupt, and the user presses Enter
      // after that.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      child->write("\n");
    }
    // The waiting question is finished first; the next one is not asked.
    const RunResult result = child->finish();
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, consoleText(c.question) + c.afterQuestion);
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

// Started with its standard handles closed, as some schedulers start
// programs, the program writes -stdout into the null device that takes their
// place: opened for writing too, not only for reading.
TEST(Console, StandardOutputClosedTakesTheRecordsWithoutAnError) {
  if (!runsAsLinuxProcess()) GTEST_SKIP() << "the null device is put in place on Linux";
  Sandbox box;
  addSampleTraffic(box);
  std::unique_ptr<Child> child =
      box.start({"-noi", "-q", "-path=data", "-a=1", "-stdout"}, false, StandardHandles::Closed);
  const RunResult result = child->finish();
  expectCleanExit(box, result);
  EXPECT_EQ(box.rootEntries(), kOnlyInputs);
}

}  // namespace
}  // namespace e2e
