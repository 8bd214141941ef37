/*
 * Checks that the usage text is exactly a blank line, then one line per option, then a closing
 * blank line. Each option line is a tab, the option, a set number of tabs and its description. The
 * table gives the expected options in their required order.
 */
#include "console/console_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleTexts, UsageListsTheOptionsWithTheirTabs) {
  struct Line {
    const char* option;
    int tabs;
    const char* description;
  } lines[] = {
      {"-mode", 1, "Режим работы"},
      {"-cf", 1, "Фильтр трафика"},
      {"-bp", 2, "Начало периода (дата/время)"},
      {"-ep", 2, "Конец периода (дата/время)"},
      {"-bt", 2, "Начало периода (время Unix)"},
      {"-et", 2, "Конец периода (время Unix)"},
      {"-path", 2, "Путь к файлам данных"},
      {"-a", 2, "Идентификатор лицевого счета"},
      {"-s", 2, "Идентификатор сервисной связки"},
      {"-srcaddr, -sa", 1, "IP адрес источника"},
      {"-dstaddr, -da", 1, "IP адрес получателя"},
      {"-srcport, -sp", 1, "Порт источника"},
      {"-dstport, -dp", 1, "Порт получателя"},
      {"-proto, -pr", 1, "Протокол"},
      {"-outfile, -out", 1, "Имя выходного файла"},
      {"-noi", 2, "Неинтерактивный режим"},
      {"-q", 2, "Работа без вывода сообщений"},
      {"-report, -rep", 1, "Тип отчета"},
      {"-aggstep, -astp", 1, "Шаг агрегации в часах"},
      {"-unit, -u", 1, "Единица трафика"},
  };
  std::string expected = "\n";
  for (const Line& line : lines) {
    // Example: {"-bp", 2, ...} gives "\t-bp\t\t" followed by the description and "\n". The
    // per-option tab count is what makes descriptions after short and long option names line up.
    expected += std::string("\t") + line.option + std::string(line.tabs, '\t') + line.description + "\n";
  }
  expected += "\n";
  EXPECT_EQ(console_text::kUsage, expected);
}

}  // namespace
