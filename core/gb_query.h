// Reading a working database in the order of a query, and copying it into
// another one. Every later stage of a report run (aggregators, writers)
// derives from these two classes.
#ifndef OSTREL_CORE_GB_QUERY_H
#define OSTREL_CORE_GB_QUERY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iptraffic_raw.h"
#include "gigabase.h"

typedef dbCursor<iptraffic_raw> FlowCursor;

// Reads the database at `databasePath` with the query text `condition` and
// hands every selected record to processRecord(). Holds no database between
// runs: each run opens, reads, closes.
class GBBaseQuery {
 public:
  GBBaseQuery() = default;
  explicit GBBaseQuery(const std::string& path) : databasePath(path) {}
  virtual ~GBBaseQuery() = default;
  GBBaseQuery(const GBBaseQuery&) = delete;
  GBBaseQuery& operator=(const GBBaseQuery&) = delete;

  // Opens the database read-only; when it opens, selects with `condition`
  // ("" for stored order, or "order by ...") into `selectedCount` and calls
  // processRecord() for each record until it returns 0. A database that
  // cannot be opened gives no records (the store prints one line on
  // standard error). Other database errors propagate as dbException.
  virtual void run();
  // Called with the cursor on the current record; must not move it.
  // Non-zero to go on, 0 to stop. The base takes every record.
  virtual int processRecord(FlowCursor& cursor);

  void setCondition(const std::string& text) { condition = text; }

  std::string databasePath;
  int32_t selectedCount = 0;
  std::string condition;
  // The fields processRecord() reads; empty for every field. A sort that
  // spills to temporary files leaves the others out (they may read as 0).
  std::vector<std::string> fieldsRead;
};

// A GBBaseQuery that copies every record it is handed into the working
// database at `outputPath`, which it owns. The output is opened by run(),
// committed at every kInsertsPerCommit inserts and at the end of run(), and
// closed (committing) by the destructor.
class GBToGB : public GBBaseQuery {
 public:
  GBToGB();
  GBToGB(const std::string& inputPath, const std::string& outputPath);
  ~GBToGB() override;

  // Opens the output (creating it); when that fails returns at once without
  // reading. Otherwise reads the input and commits the output.
  void run() override;
  // Inserts an unchanged copy; 0 (and nothing inserted) once cancel is
  // requested.
  int processRecord(FlowCursor& cursor) override;
  // Closes the output now (committing), so that a failure to write its last
  // records is raised here as dbException instead of being lost in the
  // destructor. The front end calls it before deleting the object.
  void closeOutput();

  std::string outputPath;
  int32_t insertCount = 0;
  std::unique_ptr<dbDatabase> outputDb;
};

#endif
