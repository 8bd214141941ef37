// The working-database convention: how the program creates, fills and reads
// the temporary databases that carry records from one stage to the next.
#ifndef OSTREL_CORE_WORKING_DB_H
#define OSTREL_CORE_WORKING_DB_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/iptraffic_raw.h"
#include "gigabase.h"

// Page pools, in 8 KiB pages.
constexpr size_t kWritingPoolPages = 2048;
constexpr size_t kReadingPoolPages = 4096;
constexpr size_t kExtensionQuantum = 4194304;
constexpr size_t kInitialIndexSize = 524288;
// Memory an ordered read of a database may use for sorting; beyond it
// sorted runs are spilled to temporary files (see gigabase/README.md).
constexpr size_t kSortBudget = 128u << 20;
// Inserts between two commits of a database being written.
constexpr int32_t kInsertsPerCommit = 10000;

// A database object for writing a working database (all access); not open.
std::unique_ptr<dbDatabase> makeWritingDatabase();
// A database object for reading an input or working database, with the
// sort budget above; not open.
std::unique_ptr<dbDatabase> makeReadingDatabase();

// Creates a new, empty working database under the next free temporary name
// (makeTempName) and returns that name; the caller removes the file. The
// file is created exclusively: a name taken by anything (a file, a link) is
// passed over for the next one, and whatever is there is neither read,
// written nor removed. Throws dbException when no working database can be
// created (temporary directory missing, not writable or full).
std::string createWorkingDatabase();

// Opens `db` (made by makeWritingDatabase) on the working database at
// `path`, which createWorkingDatabase made. Throws dbException when it does
// not open: a stage that went on without its output would leave records out
// of a report that looks complete.
void openWorkingDatabase(dbDatabase& db, const std::string& path);

// Inserts `record` into the flow-record table of the open `db` and counts
// it in `insertCount`; every kInsertsPerCommit inserts it commits and
// restarts the count.
inline void insertAndCount(dbDatabase& db, const iptraffic_raw& record, int32_t& insertCount) {
  dbAnyReference id;
  db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &id, &record, false);
  if (++insertCount == kInsertsPerCommit) {
    db.commit();
    insertCount = 0;
  }
}

#endif
