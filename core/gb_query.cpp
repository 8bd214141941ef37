/*
 * Reads a working database through a query cursor and hands each selected record to
 * processRecord(). GBToGB adds an owned output database that receives an unchanged copy of each
 * record. Its run() opens the output before the base read so the inserts have a target, then
 * commits.
 */
#include "core/gb_query.h"

#include "core/settings.h"
#include "core/working_db.h"

void GBBaseQuery::run() {
  std::unique_ptr<dbDatabase> db = makeReadingDatabase();
  FlowCursor cursor(db.get(), dbCursorViewOnly);
  cursor.setFieldsRead(fieldsRead);
  dbQuery query(condition.c_str());
  // A database that fails to open reads nothing, and run() returns without an error.
  if (!db->open(databasePath.c_str(), 0, 0)) return;
  try {
    selectedCount = cursor.select(query);
    if (selectedCount > 0) {
      // processRecord() runs before next(), so it sees the first selected record; a 0 return stops
      // before the cursor moves.
      while (processRecord(cursor) != 0 && cursor.next()) {
      }
    }
  } catch (...) {
    // Closed before rethrowing, so an error never leaves the input open.
    db->close();
    throw;
  }
  db->close();
}

int GBBaseQuery::processRecord(FlowCursor&) { return 1; }

GBToGB::GBToGB() : outputDb(makeWritingDatabase()) {}

GBToGB::GBToGB(const std::string& inputPath, const std::string& outputPathText)
    : GBBaseQuery(inputPath), outputPath(outputPathText), outputDb(makeWritingDatabase()) {}

GBToGB::~GBToGB() {
  if (outputDb && outputDb->isOpen()) {
    try {
      outputDb->close();
    } catch (...) {
      // A destructor must not throw; closeOutput() is the path that reports
      // a failed final commit.
    }
  }
}

void GBToGB::run() {
  openWorkingDatabase(*outputDb, outputPath);
  GBBaseQuery::run();
  // The output stays open here; closeOutput() or the destructor closes it.
  outputDb->commit();
}

int GBToGB::processRecord(FlowCursor& cursor) {
  if (isCancelRequested()) return 0;
  iptraffic_raw copy = *cursor.get();
  insertAndCount(*outputDb, copy, insertCount);
  return 1;
}

void GBToGB::closeOutput() {
  // The isOpen() test makes a second call do nothing.
  if (outputDb->isOpen()) outputDb->close();
}
