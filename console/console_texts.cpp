/*
 * Defines the console's UTF-8 texts. Help, refusals, prompts and progress pieces each live in one
 * constant that the writer converts at output. Prompts end without a line end so the answer
 * follows on the same line. The progress pieces depend on each other's character counts to
 * overwrite one another in place.
 */
#include "console/console_texts.h"

namespace console_text {

const char kLineEnd[] = "\n";

// The leading and trailing "\n" give the help screen an empty line above and below; tabs align the
// option names into two columns.
const char kUsage[] =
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
    "\n";

const char kNoFilterValues[] = "Недостаточно данных для фильтрации";
const char kAggregationWithoutBounds[] = "Агрегация невозможна, не заданы полностью границы времени";
const char kSummaryWithoutBegin[] = "Суммирование невозможно, не задано начало периода";
const char kBadAggregationStep[] = "Агрегация невозможна, неверный шаг агрегации";
const char kCannotOpenOutput[] = "Не могу открыть файл с выходными данными";

const char kRejectedAnswer[] = "Неправильные данные или не тот формат";

const char kPromptMode[] = "Режим работы (1 - отчеты, 2 - конвертер) [1] : ";
const char kPromptBegin[] = "Дата и время начала периода (дд-мм-гггг чч:мм:сс) [] : ";
const char kPromptEnd[] = "Дата и время конца периода (дд-мм-гггг чч:мм:сс) [] : ";
// Split in two so the configured default path can be inserted between the opening bracket and
// kPromptBracketClose.
const char kPromptPathOpen[] = "Путь к файлам данных [";
const char kPromptBracketClose[] = "] : ";
const char kPromptAccount[] = "Идентификатор лицевого счета [] : ";
const char kPromptServiceLink[] = "Идентификатор сервисной связки [] : ";
const char kPromptClassFilter[] =
    "Фильтр трафика (1 - нет, 2 - входящий, 3 - исходящий, 4 - платный) [1] : ";
const char kPromptSrcAddr[] = "IP адрес источника [] : ";
const char kPromptDstAddr[] = "IP адрес получателя [] : ";
const char kPromptSrcPort[] = "Порт источника [] : ";
const char kPromptDstPort[] = "Порт получателя [] : ";
const char kPromptProtocol[] = "Протокол [] : ";
const char kPromptReport[] =
    "Тип отчета (1 - без обработки, 2 - с агрегацией, 3 - суммарный) [1] : ";
const char kPromptAggStep[] = "Шаг агрегации в часах [1] : ";
const char kPromptUnit[] = "Единица трафика (b - байт, k - Кб, m - Мб) [m] : ";
const char kPromptReportFile[] = "Имя файла с отчетом [\"out.csv\"] : ";
const char kPromptDumpFile[] = "Имя файла с дампом [\"out.sql\"] : ";

// Both scan texts end in five blanks. The percentage overwrites only the last four, so one blank
// always separates the text from the number.
const char kScanningDatabaseFiles[] = "Идет обработка dbs файлов     ";
const char kScanningRawFiles[] = "Идет обработка vrx файлов     ";
// Four backspaces step back over the previous four characters before writing. With a value of 7 it
// writes "  7%", and with 100 it writes "100%", always four characters wide.
const char kProgressPercentFormat[] = "\b\b\b\b%3d%%";
// Steps back over the four-character percentage and writes four blanks. The phase text with its
// trailing blanks is left as the last visible content of the line.
const char kProgressClear[] = "\b\b\b\b    ";

}  // namespace console_text
