/*
 * Builds the database objects for working databases and creates new ones under unused names.
 * createWorkingDatabase only makes and closes the file; a stage opens it later through
 * openWorkingDatabase.
 */
#include "core/working_db.h"

#include "core/input_files.h"
#include "platform/platform.h"

std::unique_ptr<dbDatabase> makeWritingDatabase() {
  std::unique_ptr<dbDatabase> db(new dbDatabase(dbDatabase::dbAllAccess, kWritingPoolPages,
                                                kExtensionQuantum, kInitialIndexSize, 0));
  // A run's working databases are bounded by the free space, not by 4 GiB.
  db->setUnboundedSize(true);
  return db;
}

std::unique_ptr<dbDatabase> makeReadingDatabase() {
  std::unique_ptr<dbDatabase> db(new dbDatabase(dbDatabase::dbReadOnly, kReadingPoolPages,
                                                kExtensionQuantum, kInitialIndexSize, 0));
  db->setSortBudget(kSortBudget);
  return db;
}

void openWorkingDatabase(dbDatabase& db, const std::string& path) {
  if (!db.open(path.c_str(), 0, 0)) {
    throw dbException(DatabaseOpenError, "Failed to open working database " + path);
  }
}

std::string createWorkingDatabase() {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = makeTempName();
    std::unique_ptr<dbDatabase> db = makeWritingDatabase();
    db->setCreateExclusive(true);
    if (db->open(name.c_str(), 0, 0)) {
      try {
        db->close();
      } catch (...) {
        // This call created the file, so a failed close removes it before the error goes on.
        platform::removeFile(name);
        throw;
      }
      return name;
    }
    // Any failure other than a taken name ends the search at once instead of trying further names.
    if (!db->nameTaken()) {
      throw dbException(DatabaseOpenError, "Failed to create working database " + name);
    }
  }
  throw dbException(DatabaseOpenError, "Failed to create working database: every name tried was taken");
}
