// Database files laid out byte by byte (default variant, clean), for table
// descriptions that our writer never makes: fields in another order than the
// record declares, gaps and fields of other types, very large tables, or a
// damaged field layout. The layout follows the recipe of the format notes.
#ifndef OSTREL_TESTS_GIGABASE_HAND_MADE_DATABASE_H
#define OSTREL_TESTS_GIGABASE_HAND_MADE_DATABASE_H

#include <cstdint>
#include <string>
#include <vector>

#include "gigabase/test_record.h"

namespace gbtest {

struct StoredFieldLayout {
  std::string name;
  int32_t type;
  uint32_t offset, size;
};

struct StoredTableLayout {
  std::string name;
  // In stored order, which need not be the order in the row.
  std::vector<StoredFieldLayout> fields;
  uint32_t fixedSize = 12;  // the row header counted
  // Each row's fixed part after the 12-byte row header (fixedSize - 12 bytes).
  std::vector<std::string> rows;
};

struct HandMadeDatabase {
  std::string bytes;
  // File offset of each table's descriptor record, in the order given.
  std::vector<size_t> descriptors;
};

// A file holding `tables`, chained in the metatable in the order given.
HandMadeDatabase handMadeDatabase(const std::vector<StoredTableLayout>& tables);

// iptraffic_raw's 23 int4 fields in declaration order, each at 12 + 4i.
StoredTableLayout declaredIptrafficRaw();
// The field of `layout` named `name` (it must be there).
StoredFieldLayout& fieldNamed(StoredTableLayout& layout, const std::string& name);
// Sets layout.rows to `rows`, each of the 23 values at its field's offset.
void placeRows(StoredTableLayout& layout, const std::vector<Row>& rows);

}  // namespace gbtest

#endif
