/*
 * Builds the one-line texts for a run's unexpected errors and for skipped inputs from fixed UTF-8
 * words. isUnexpectedError selects exactly the messages for which unexpectedErrorText returns a
 * text. Both builders pass only the fixed words through the optional converter, then append the
 * file or detail unchanged, so a front end whose names are already in its output's code page does
 * not convert them twice.
 */
#include "core/run_messages.h"

namespace {

const char kDamagedInput[] = "Файл данных поврежден, обработка прервана: ";
const char kDatabaseError[] = "Ошибка базы данных, обработка прервана: ";
const char kWriteError[] = "Ошибка записи выходных данных";
const char kOutputRemoved[] = ", файл удален: ";
const char kOutputIncomplete[] = ", файл неполон: ";
const char kTemporaryFileError[] = "Ошибка записи временного файла, обработка прервана: ";
const char kOutOfMemory[] = "Недостаточно памяти, обработка прервана";
const char kSkippedNotUnpacked[] = "Файл данных не распаковывается, пропущен: ";
const char kSkippedNotReadable[] = "Файл данных не читается, пропущен: ";

}  // namespace

bool isUnexpectedError(RunMessage message) {
  return message == MessageDamagedInput || message == MessageDatabaseError ||
         message == MessageWriteError || message == MessageWriteErrorIncomplete ||
         message == MessageTemporaryFileError ||
         message == MessageOutOfMemory;
}

std::string unexpectedErrorText(RunMessage message, const std::string& detail,
                                std::string (*convertWords)(const std::string&)) {
  std::string words;
  switch (message) {
    case MessageDamagedInput:
      words = kDamagedInput;
      break;
    case MessageDatabaseError:
      words = kDatabaseError;
      break;
    case MessageWriteError:
      // Standard output is not named.
      words = kWriteError;
      // A non-empty detail is the removed output file, so the words go on to name it; an empty
      // detail (standard output) leaves the bare write-error words with nothing appended.
      if (!detail.empty()) words += kOutputRemoved;
      break;
    case MessageWriteErrorIncomplete:
      words = std::string(kWriteError) + kOutputIncomplete;
      break;
    case MessageTemporaryFileError:
      words = kTemporaryFileError;
      break;
    case MessageOutOfMemory:
      // Returns at once, so any detail passed with this message is dropped.
      return convertWords != nullptr ? convertWords(kOutOfMemory) : kOutOfMemory;
    default:
      // Refusals and every other message give an empty text; their words come from the front ends.
      return std::string();
  }
  return (convertWords != nullptr ? convertWords(words) : words) + detail;
}

std::string skippedInputText(const std::string& file, SkipReason reason, const std::string& detail,
                             std::string (*convertWords)(const std::string&)) {
  // Any reason other than SkipNotUnpacked takes the not-readable words.
  const std::string words = reason == SkipNotUnpacked ? kSkippedNotUnpacked : kSkippedNotReadable;
  std::string text = (convertWords != nullptr ? convertWords(words) : words) + file;
  // Only an unreadable input carries the system's reason: file a.db with detail d gives the words,
  // then a.db, then " (d)".
  if (reason != SkipNotUnpacked) text += " (" + detail + ")";
  return text;
}
