// The CSV report: a header with the period, a row of column names, one row
// per record of a working database and the total volume. Semicolon
// separated, texts in code page 1251, decimal comma, every line ending with
// carriage return and line feed.
#ifndef OSTREL_CORE_CSV_WRITER_H
#define OSTREL_CORE_CSV_WRITER_H

#include <cstdint>
#include <string>

#include "core/gb_query.h"
#include "core/text_output.h"

class CsvRowFormat;
class ParallelRows;

class GBToCSV : public GBBaseQuery {
 public:
  explicit GBToCSV(const std::string& path) : GBBaseQuery(path) {}

  // Writes the whole report to `outStream`; the layout follows
  // `reportType`, and every line gets an account column while no account
  // filter is given. A cancel ends the rows; the total then covers the rows
  // written. On several processors worker threads format the rows while
  // this thread reads them; the output is the same.
  void run() override;
  int processRecord(FlowCursor& cursor) override;

  // False when writing to the output failed.
  bool writeSucceeded() const { return !writeFailed_; }

  uint64_t total = 0;  // bytes of the rows written

 private:
  OutputBuffer* out_ = nullptr;
  CsvRowFormat* lines_ = nullptr;  // formats here when there is no rows_
  ParallelRows* rows_ = nullptr;
  LocalTimeFormatter timeText_;
  bool writeFailed_ = false;
};

#endif
