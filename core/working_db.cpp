#include "core/working_db.h"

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
