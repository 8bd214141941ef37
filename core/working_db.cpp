#include "core/working_db.h"

std::unique_ptr<dbDatabase> makeWritingDatabase() {
  return std::unique_ptr<dbDatabase>(new dbDatabase(dbDatabase::dbAllAccess, kWritingPoolPages,
                                                    kExtensionQuantum, kInitialIndexSize, 0));
}

std::unique_ptr<dbDatabase> makeReadingDatabase() {
  std::unique_ptr<dbDatabase> db(new dbDatabase(dbDatabase::dbReadOnly, kReadingPoolPages,
                                                kExtensionQuantum, kInitialIndexSize, 0));
  db->setSortBudget(kSortBudget);
  return db;
}
