/*
 * Builds a whole database file in memory. The file holds a header with two root copies, two
 * identical object-index copies, bitmap pages, a metatable record, one descriptor record per
 * table, and row records chained by next and previous ids. handMadeDatabase gives ids from 1026:
 * the descriptors first, then the rows table by table. It then packs the records at 64-byte quanta
 * after the bitmap pages and writes each one's file offset into both index copies.
 * declaredIptrafficRaw, fieldNamed and placeRows build the layouts it takes; placeRows must run
 * after offsets are final.
 */
#include "gigabase/hand_made_database.h"

#include <cstring>
#include <stdexcept>

namespace gbtest {

namespace {

// Index k is both the Row column and this name, which is how placeRows maps values to fields.
const char* const kIptrafficRawFields[23] = {
    "slink_id", "srcaddr", "dstaddr", "nexthop", "input",  "output",   "dPkts",    "dOctets",
    "First",    "Last",    "srcport", "dstport", "pad",    "tcp_flags", "prot",    "tos",
    "src_as",   "dst_as",  "src_mask", "dst_mask", "t_class", "account_id", "timestamp"};

// kPage is the page unit, and kQuantum is the unit that each bitmap bit covers.
constexpr size_t kPage = 8192;
constexpr size_t kQuantum = 64;
constexpr uint32_t kFirstUserOid = 1026;

// Example: alignUp(100, 64) = 128; alignUp(128, 64) = 128.
size_t alignUp(size_t x, size_t a) { return (x + a - 1) / a * a; }

// Writes host byte order; b must already hold four bytes at `at`.
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A table descriptor record as GigaBASE writes it: fixed part, field
// descriptors, then the names (table name; per field its name and two empty
// strings).
std::string descriptorRecord(const std::string& name, const std::vector<StoredFieldLayout>& fields,
                             uint32_t fixedSize, uint32_t nColumns, uint32_t nRows, uint32_t firstRow,
                             uint32_t lastRow) {
  // Sizes: a 48-byte fixed part, 44 bytes per field, the table name with its NUL, and per field
  // its name's NUL plus two one-byte empty strings (hence + 3). Example: table "t" with field "ab"
  // gives 48 + 44 + 2 + 5 = 99.
  size_t size = 48 + 44 * fields.size() + name.size() + 1;
  for (const StoredFieldLayout& f : fields) size += f.name.size() + 3;
  std::string rec(size, '\0');
  put32(rec, 0, static_cast<uint32_t>(size));
  // Strings are appended in order right after the field descriptors; rec starts zeroed, so every
  // NUL is already in place.
  size_t pool = 48 + 44 * fields.size();
  put32(rec, 12, static_cast<uint32_t>(name.size() + 1));
  put32(rec, 16, static_cast<uint32_t>(pool));
  rec.replace(pool, name.size(), name);
  pool += name.size() + 1;
  put32(rec, 20, static_cast<uint32_t>(fields.size()));
  put32(rec, 24, 48);
  put32(rec, 28, fixedSize);
  put32(rec, 32, nRows);
  put32(rec, 36, nColumns);
  put32(rec, 40, firstRow);
  put32(rec, 44, lastRow);
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t base = 48 + 44 * i;
    put32(rec, base, static_cast<uint32_t>(fields[i].name.size() + 1));
    // Field string offsets are relative to that field's descriptor, unlike the table name's
    // offset, which is from the record start.
    put32(rec, base + 4, static_cast<uint32_t>(pool - base));
    rec.replace(pool, fields[i].name.size(), fields[i].name);
    pool += fields[i].name.size() + 1;
    put32(rec, base + 8, 1);
    put32(rec, base + 12, static_cast<uint32_t>(pool - base));
    pool += 1;
    put32(rec, base + 16, 1);
    put32(rec, base + 20, static_cast<uint32_t>(pool - base));
    pool += 1;
    // Type, offset and size go at 24, 28 and 32; bytes 36 to 43 of each field stay zero.
    put32(rec, base + 24, static_cast<uint32_t>(fields[i].type));
    put32(rec, base + 28, fields[i].offset);
    put32(rec, base + 32, fields[i].size);
  }
  return rec;
}

std::string metatableRecord(uint32_t nTables, uint32_t first, uint32_t last) {
  // Each entry is {name, type, offset, size}; the offsets match where descriptorRecord writes
  // those values.
  const std::vector<StoredFieldLayout> fields = {
      {"name", 7, 12, 8},           {"fields", 9, 20, 8},         {"fields[]", 19, 0, 44},
      {"fields[].name", 7, 0, 8},   {"fields[].tableName", 7, 8, 8}, {"fields[].inverse", 7, 16, 8},
      {"fields[].type", 3, 24, 4},  {"fields[].offset", 3, 28, 4}, {"fields[].size", 3, 32, 4},
      {"fields[].hashTable", 8, 36, 4}, {"fields[].bTree", 8, 40, 4}, {"fixedSize", 3, 28, 4},
      {"nRows", 3, 32, 4},          {"nColumns", 3, 36, 4},       {"firstRow", 8, 40, 4},
      {"lastRow", 8, 44, 4}};
  return descriptorRecord("Metatable", fields, 48, 5, nTables, first, last);
}

}  // namespace

HandMadeDatabase handMadeDatabase(const std::vector<StoredTableLayout>& tables) {
  // Object ids: the descriptors from the first user id on, then each
  // table's rows.
  const uint32_t nTables = static_cast<uint32_t>(tables.size());
  std::vector<std::string> records;  // in the order of their ids, from kFirstUserOid
  // Example: tables of 3 and 2 rows get descriptors 1026 and 1027, rows 1028–1030 and 1031–1032.
  uint32_t nextRowOid = kFirstUserOid + nTables;
  for (uint32_t t = 0; t < nTables; ++t) {
    const StoredTableLayout& table = tables[t];
    const uint32_t n = static_cast<uint32_t>(table.rows.size());
    std::string rec = descriptorRecord(table.name, table.fields, table.fixedSize,
                                       static_cast<uint32_t>(table.fields.size()), n, n ? nextRowOid : 0,
                                       n ? nextRowOid + n - 1 : 0);
    // Bytes 4 and 8 chain the descriptors as next and previous ids, 0 at either end.
    put32(rec, 4, t + 1 < nTables ? kFirstUserOid + t + 1 : 0);
    put32(rec, 8, t > 0 ? kFirstUserOid + t - 1 : 0);
    records.push_back(rec);
    nextRowOid += n;
  }
  // Reset so the row ids match the first and last row ids already written into the descriptors.
  nextRowOid = kFirstUserOid + nTables;
  for (const StoredTableLayout& table : tables) {
    const uint32_t n = static_cast<uint32_t>(table.rows.size());
    for (uint32_t i = 0; i < n; ++i) {
      // fixedSize counts the 12-byte header, so each body must be exactly fixedSize - 12 bytes.
      if (table.rows[i].size() + 12 != table.fixedSize) throw std::logic_error("a row of another size");
      std::string row(12, '\0');
      row += table.rows[i];
      put32(row, 0, table.fixedSize);
      put32(row, 4, i + 1 < n ? nextRowOid + i + 1 : 0);
      put32(row, 8, i > 0 ? nextRowOid + i - 1 : 0);
      records.push_back(row);
    }
    nextRowOid += n;
  }
  // Example: one table of 40 rows gives 41 records, indexUsed 1067, capacity 2048.
  const uint32_t indexUsed = kFirstUserOid + static_cast<uint32_t>(records.size());
  const uint32_t capacity = static_cast<uint32_t>(alignUp(indexUsed, 2048));
  const std::string meta = metatableRecord(nTables, nTables ? kFirstUserOid : 0,
                                           nTables ? kFirstUserOid + nTables - 1 : 0);
  size_t objects = alignUp(meta.size(), kQuantum);
  for (const std::string& r : records) objects += alignUp(r.size(), kQuantum);
  const size_t indexA = kPage, indexB = kPage + 4 * size_t(capacity);
  const size_t bitmapStart = kPage + 8 * size_t(capacity);
  size_t pages = 1;
  while (bitmapStart + pages * kPage + objects > pages * (size_t(4) << 20)) ++pages;
  const size_t size = bitmapStart + pages * kPage + objects;

  HandMadeDatabase db;
  std::string& b = db.bytes;
  b.assign(alignUp(size, kPage), '\0');
  std::vector<uint32_t> handles(capacity, 0);
  handles[0] = 4;
  for (uint32_t oid = 2; oid < kFirstUserOid; ++oid) handles[oid] = 4;
  // Bitmap pages take ids from 2 on; their offsets are page-aligned, so setting the low bit loses
  // nothing.
  for (size_t k = 0; k < pages; ++k) handles[2 + k] = static_cast<uint32_t>(bitmapStart + k * kPage) | 1;
  size_t at = bitmapStart + pages * kPage;
  b.replace(at, meta.size(), meta);
  handles[1] = static_cast<uint32_t>(at);
  at += alignUp(meta.size(), kQuantum);
  for (size_t i = 0; i < records.size(); ++i) {
    b.replace(at, records[i].size(), records[i]);
    handles[kFirstUserOid + i] = static_cast<uint32_t>(at);
    // Descriptor offsets are kept so tests can patch them in place.
    if (i < nTables) db.descriptors.push_back(at);
    at += alignUp(records[i].size(), kQuantum);
  }
  for (uint32_t oid = 0; oid < capacity; ++oid) {
    put32(b, indexA + 4 * size_t(oid), handles[oid]);
    put32(b, indexB + 4 * size_t(oid), handles[oid]);
  }
  // Everything below the allocated size is in use.
  for (size_t q = 0; q < size / kQuantum; ++q) b[bitmapStart + q / 8] |= static_cast<char>(1u << (q % 8));
  const uint32_t root0[8] = {static_cast<uint32_t>(size), static_cast<uint32_t>(indexA),
                             static_cast<uint32_t>(indexB), capacity, capacity, indexUsed, 0,
                             static_cast<uint32_t>(2 + pages)};
  put32(b, 8, 1);  // initialized; curr and dirty stay 0
  for (int i = 0; i < 8; ++i) put32(b, 12 + 4 * i, root0[i]);
  // The second root equals the first except that the two index offsets are swapped.
  for (int i = 0; i < 8; ++i) put32(b, 44 + 4 * i, i == 1 ? root0[2] : i == 2 ? root0[1] : root0[i]);
  put32(b, 76, 3);
  put32(b, 80, 61);
  return db;
}

StoredTableLayout declaredIptrafficRaw() {
  StoredTableLayout t;
  t.name = "iptraffic_raw";
  // Each field is type 3 and 4 bytes wide, packed after the header, giving fixedSize 104.
  for (uint32_t i = 0; i < 23; ++i) t.fields.push_back({kIptrafficRawFields[i], 3, 12 + 4 * i, 4});
  t.fixedSize = 12 + 4 * 23;
  return t;
}

// Returns a reference into layout so callers edit the field in place; throws logic_error if the
// name is absent.
StoredFieldLayout& fieldNamed(StoredTableLayout& layout, const std::string& name) {
  for (StoredFieldLayout& f : layout.fields) {
    if (f.name == name) return f;
  }
  throw std::logic_error("no field " + name);
}

void placeRows(StoredTableLayout& layout, const std::vector<Row>& rows) {
  // Bodies start zeroed, so gaps and fields of other types read as zero.
  layout.rows.assign(rows.size(), std::string(layout.fixedSize - 12, '\0'));
  for (size_t k = 0; k < 23; ++k) {
    const StoredFieldLayout& f = fieldNamed(layout, kIptrafficRawFields[k]);
    if (f.offset < 12 || f.offset + 4 > layout.fixedSize) throw std::logic_error("field outside the row");
    // Only the field's offset is used; its stored type and size are ignored and 4 bytes are always
    // copied.
    for (size_t i = 0; i < rows.size(); ++i) std::memcpy(&layout.rows[i][f.offset - 12], &rows[i][k], 4);
  }
}

}  // namespace gbtest
