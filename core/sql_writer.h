// The SQL dump for MySQL: a CREATE TABLE line, then INSERT statements of at
// most 1000 rows each, every line ending with carriage return and line feed.
#ifndef OSTREL_CORE_SQL_WRITER_H
#define OSTREL_CORE_SQL_WRITER_H

#include <cstdint>
#include <string>

#include "core/gb_query.h"
#include "core/text_output.h"

class GBToMySQL : public GBBaseQuery {
 public:
  explicit GBToMySQL(const std::string& path) : GBBaseQuery(path) {}

  // Writes the dump to `outStream`. A cancel ends it after the last complete
  // row; the statement in progress is then closed, so the dump still loads.
  void run() override;
  int processRecord(FlowCursor& cursor) override;

  // False when writing to the output failed.
  bool writeSucceeded() const { return !writeFailed_; }

  int32_t rowsLeft = 0;         // selected records still to write
  int32_t rowsInStatement = 0;  // rows already in the INSERT in progress

 private:
  OutputBuffer* out_ = nullptr;
  bool writeFailed_ = false;
};

#endif
