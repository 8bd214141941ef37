#include "store.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "class.h"
#include "exception.h"

namespace gigabase_internal {

namespace {

constexpr uint64_t kMaxDefaultSize = 0x100000000ull - kQuantum;  // u32 offsets
constexpr uint64_t kMaxLargeSize = (uint64_t(1) << 40) - kQuantum;  // 40 of the 64 bits are used
constexpr size_t kPendingHandles = 65536;
// Rows go out in writes of at most this size: writes above about 1 MiB are
// much slower on some systems.
constexpr size_t kRowBlockBytes = 512u << 10;

// Reads a varying string at `base + offs`; false when it is outside the record
// or not terminated.
bool readName(const uint8_t* rec, uint32_t recSize, uint64_t base, const uint8_t* varying,
              std::string* out) {
  uint32_t count = load32(varying);
  int64_t offs = static_cast<int32_t>(load32(varying + 4));
  int64_t start = static_cast<int64_t>(base) + offs;
  if (count == 0 || start < 0 || static_cast<uint64_t>(start) + count > recSize) return false;
  const char* s = reinterpret_cast<const char*>(rec + start);
  if (s[count - 1] != '\0') return false;
  out->assign(s, std::strlen(s));
  return true;
}

struct StoredField {
  std::string name;
  int32_t type;
  uint32_t offset, size, hashTable, bTree;
};

struct StoredTable {
  std::string name;
  uint32_t fixedSize, nRows, nColumns, firstRow, lastRow;
  std::vector<StoredField> fields;
};

bool parseTable(const std::vector<uint8_t>& rec, StoredTable* t) {
  uint32_t size = static_cast<uint32_t>(rec.size());
  if (size < kTableFixedSize) return false;
  const uint8_t* r = rec.data();
  if (!readName(r, size, 0, r + 12, &t->name)) return false;
  uint32_t nFields = load32(r + 20);
  uint32_t fieldsOffs = load32(r + 24);
  t->fixedSize = load32(r + 28);
  t->nRows = load32(r + 32);
  t->nColumns = load32(r + 36);
  t->firstRow = load32(r + 40);
  t->lastRow = load32(r + 44);
  // The field descriptors must lie in the record, which bounds their count.
  if (fieldsOffs < kTableFixedSize || uint64_t(fieldsOffs) + uint64_t(nFields) * kFieldDescriptorSize > size) {
    return false;
  }
  t->fields.clear();
  for (uint32_t i = 0; i < nFields; ++i) {
    uint64_t base = fieldsOffs + uint64_t(i) * kFieldDescriptorSize;
    const uint8_t* f = r + base;
    StoredField field;
    if (!readName(r, size, base, f, &field.name)) return false;
    field.type = static_cast<int32_t>(load32(f + 24));
    field.offset = load32(f + 28);
    field.size = load32(f + 32);
    field.hashTable = load32(f + 36);
    field.bTree = load32(f + 40);
    t->fields.push_back(field);
  }
  return true;
}

// The alignment that GigaBASE gives a field of `type` in a row's fixed part:
// its size for scalars, 4 for the 8-byte varying of strings and arrays; 0
// where the type alone does not tell (structures, raw binary, others).
uint32_t fieldAlignment(int32_t type) {
  switch (type) {
    case dbField::tpBool:
    case dbField::tpInt1:
      return 1;
    case dbField::tpInt2:
      return 2;
    case dbField::tpInt4:
    case dbField::tpReal4:
    case dbField::tpReference:
    case dbField::tpString:
    case dbField::tpArray:
    case 21:  // std::string
    case 22:  // MFC string
      return 4;
    case dbField::tpInt8:
    case dbField::tpReal8:
      return 8;
    default:
      return 0;
  }
}

// What is wrong with the layout of the fields of a row's fixed part, ""
// when nothing is: each lies inside the row after its header, is aligned
// for its type, and no two overlap. The stored order need not be the
// order in the row. Components of structures and array elements (named
// "s.x", "a[]") have offsets of their own and are not looked at.
std::string layoutFault(const StoredTable& t) {
  std::vector<const StoredField*> top;
  for (const StoredField& f : t.fields) {
    if (f.name.find_first_of(".[") != std::string::npos) continue;
    if (f.offset < kRecordHeaderSize || uint64_t(f.offset) + f.size > t.fixedSize) {
      return "field " + f.name + " lies outside the row";
    }
    const uint32_t align = fieldAlignment(f.type);
    if (align != 0 && f.offset % align != 0) return "field " + f.name + " is not aligned";
    if (f.size != 0) top.push_back(&f);
  }
  std::sort(top.begin(), top.end(),
            [](const StoredField* a, const StoredField* b) { return a->offset < b->offset; });
  for (size_t i = 1; i < top.size(); ++i) {
    if (top[i - 1]->offset + top[i - 1]->size > top[i]->offset) {
      return "fields " + top[i - 1]->name + " and " + top[i]->name + " overlap";
    }
  }
  return "";
}

void putVarying(std::vector<uint8_t>& rec, size_t at, uint32_t count, int32_t offs) {
  store32(&rec[at], count);
  store32(&rec[at + 4], static_cast<uint32_t>(offs));
}

// A table descriptor record laid out as GigaBASE writes it (section 8).
struct FieldSpec {
  const char* name;
  int32_t type;
  uint32_t offset, size;
};

std::vector<uint8_t> buildTableRecord(const std::string& name, const std::vector<FieldSpec>& fields,
                                      uint32_t fixedSize, uint32_t nColumns, uint32_t nRows,
                                      uint32_t firstRow, uint32_t lastRow) {
  size_t size = kTableFixedSize + kFieldDescriptorSize * fields.size() + name.size() + 1;
  for (const FieldSpec& f : fields) size += std::strlen(f.name) + 3;
  std::vector<uint8_t> rec(size, 0);
  store32(&rec[0], static_cast<uint32_t>(size));
  size_t pool = kTableFixedSize + kFieldDescriptorSize * fields.size();
  putVarying(rec, 12, static_cast<uint32_t>(name.size() + 1), static_cast<int32_t>(pool));
  std::memcpy(&rec[pool], name.c_str(), name.size() + 1);
  pool += name.size() + 1;
  putVarying(rec, 20, static_cast<uint32_t>(fields.size()), kTableFixedSize);
  store32(&rec[28], fixedSize);
  store32(&rec[32], nRows);
  store32(&rec[36], nColumns);
  store32(&rec[40], firstRow);
  store32(&rec[44], lastRow);
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t base = kTableFixedSize + kFieldDescriptorSize * i;
    size_t len = std::strlen(fields[i].name);
    putVarying(rec, base, static_cast<uint32_t>(len + 1), static_cast<int32_t>(pool - base));
    std::memcpy(&rec[pool], fields[i].name, len + 1);
    pool += len + 1;
    putVarying(rec, base + 8, 1, static_cast<int32_t>(pool - base));
    pool += 1;
    putVarying(rec, base + 16, 1, static_cast<int32_t>(pool - base));
    pool += 1;
    store32(&rec[base + 24], static_cast<uint32_t>(fields[i].type));
    store32(&rec[base + 28], fields[i].offset);
    store32(&rec[base + 32], fields[i].size);
  }
  return rec;
}

std::vector<uint8_t> buildMetatable(uint32_t nTables, uint32_t first, uint32_t last) {
  static const std::vector<FieldSpec> fields = {
      {"name", dbField::tpString, 12, 8},
      {"fields", dbField::tpArray, 20, 8},
      {"fields[]", dbField::tpStructure, 0, 44},
      {"fields[].name", dbField::tpString, 0, 8},
      {"fields[].tableName", dbField::tpString, 8, 8},
      {"fields[].inverse", dbField::tpString, 16, 8},
      {"fields[].type", dbField::tpInt4, 24, 4},
      {"fields[].offset", dbField::tpInt4, 28, 4},
      {"fields[].size", dbField::tpInt4, 32, 4},
      {"fields[].hashTable", dbField::tpReference, 36, 4},
      {"fields[].bTree", dbField::tpReference, 40, 4},
      {"fixedSize", dbField::tpInt4, 28, 4},
      {"nRows", dbField::tpInt4, 32, 4},
      {"nColumns", dbField::tpInt4, 36, 4},
      {"firstRow", dbField::tpReference, 40, 4},
      {"lastRow", dbField::tpReference, 44, 4},
  };
  return buildTableRecord("Metatable", fields, kTableFixedSize, 5, nTables, first, last);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

std::unique_ptr<Store> Store::open(const std::string& path, const StoreOptions& options,
                                   const std::vector<dbTableDescriptor*>& tables,
                                   std::string* error, bool* nameTaken) {
  std::unique_ptr<Store> store(new Store());
  // A file that a create-only open made is removed again when the open fails.
  auto fail = [&]() -> std::unique_ptr<Store> {
    const bool made = options.createNew && store->file_.isOpen();
    store.reset();
    if (made) platform::removeFile(path);
    return nullptr;
  };
  try {
    if (!store->openFile(path, options, error, nameTaken)) return fail();
    if (store->writable_ && store->fileLength_ == 0) {
      store->format(tables);
      return store;
    }
    if (!store->readHeader(error)) return fail();
    if (store->damage_.empty()) {
      try {
        store->bindTables(tables);
      } catch (const dbException& e) {
        // A file damaged in what the reader follows opens, and every select
        // reports the damage: it is a damaged input, not a file that cannot
        // be read (which is refused, with its line).
        if (store->writable_ || e.getErrCode() != DatabaseCorrupted) throw;
        store->damage_ = e.what();
        for (auto& t : store->tables_) t->desc->state_ = nullptr;
        store->tables_.clear();
      }
    }
    if (store->writable_) {
      store->loadBitmap();
      store->switchable_ = store->unbounded_ && store->laidOutForLargeOffsets();
    }
  } catch (const dbException& e) {
    *error = e.what();
    return fail();
  } catch (const std::bad_alloc&) {
    *error = "Not enough memory to open the database";
    return fail();
  }
  return store;
}

bool Store::openFile(const std::string& path, const StoreOptions& options, std::string* error,
                     bool* nameTaken) {
  path_ = path;
  writable_ = options.writable;
  syncOnCommit_ = options.syncOnCommit;
  unbounded_ = options.unboundedSize;
  switchSize_ = options.offsetSwitchSize == 0 ? kMaxDefaultSize
                                              : std::min(options.offsetSwitchSize, kMaxDefaultSize);
  initIndexSize_ = std::min<uint32_t>(std::max<uint32_t>(options.initIndexSize, 2048), 1u << 26);
  // A database only read may be held open by its writer, as a raw file may:
  // the header's state and the reader's checks decide what is read of it.
  using platform::RandomAccessFile;
  const RandomAccessFile::OpenMode mode =
      !writable_ ? RandomAccessFile::ReadShared
                 : options.createNew ? RandomAccessFile::CreateNew : RandomAccessFile::ReadWriteCreate;
  if (!file_.open(path, mode)) {
    *error = (writable_ ? "Failed to create database file: " : "Failed to open database file: ") +
             file_.lastError();
    if (nameTaken != nullptr) *nameTaken = file_.nameTaken();
    return false;
  }
  int64_t length = file_.size();
  if (length < 0) {
    *error = "Failed to read database file: " + file_.lastError();
    return false;
  }
  fileLength_ = static_cast<uint64_t>(length);
  size_t pool = std::max<size_t>(options.poolBytes, 1u << 20);
  indexCache_.reset(new BlockCache(&file_, 16, std::max<size_t>(pool / 4 >> 16, 4)));
  dataCache_.reset(new BlockCache(&file_, 18, std::max<size_t>(pool * 3 / 4 >> 18, 4)));
  if (writable_) {
    rowBuf_.reset(kRowBlockBytes);
    try {
      writer_.reset(new WriteBehind(file_));
    } catch (const std::system_error&) {
      // No thread to be had: the store writes itself.
    }
    pendingHandles_.reserve(kPendingHandles);
  }
  return true;
}

bool Store::readHeader(std::string* error) {
  page0_.assign(kPageSize, 0);
  int64_t n = file_.readAt(0, page0_.data(), kPageSize);
  if (n < 0) {
    *error = "Failed to read database file: " + file_.lastError();
    return false;
  }
  // The checks of GigaBASE, in its order (format notes 3.3), then ours.
  int32_t curr = static_cast<int32_t>(load32(page0_.data()));
  if (curr != 0 && curr != 1) {
    *error = "Database file was corrupted: invalid root index";
    return false;
  }
  const Variant* variants[] = {&kDefaultVariant, &kLargeVariant64, &kLargeVariant32};
  variant_ = nullptr;
  for (const Variant* v : variants) {
    Header h = decodeHeader(page0_.data(), *v);
    if (passesInitializedTest(h, *v, h.curr)) {
      variant_ = v;
      header_ = h;
      break;
    }
  }
  if (variant_ == nullptr) {
    *error = writable_ ? "Database file is not an initialized GigaBASE file (not formatted over it)"
                       : "Can not open uninitialized file in read only mode";
    return false;
  }
  if (header_.root[header_.curr].indexSize != header_.root[header_.curr].shadowIndexSize) {
    *error = "Header of database file is corrupted";
    return false;
  }
  if (n < static_cast<int64_t>(kPageSize)) {
    *error = "Failed to read object index";
    return false;
  }
  if (header_.dirty != 0) {
    *error = writable_ ? "Can not open dirty file (recovery is not supported)"
                       : "Can not open dirty file in read only mode";
    return false;
  }
  // The writer appends to the default layout, and to the 8-byte-offset
  // layout that it switches files of unbounded size to.
  if (writable_ && variant_ != &kDefaultVariant && !(unbounded_ && variant_ == &kLargeVariant64)) {
    *error = std::string("Can not write a file with ") + variant_->name;
    return false;
  }
  // A clean file is read through root[1-curr], as GigaBASE does.
  int rootNo = 1 - header_.curr;
  const Root& root = header_.root[rootNo];
  // From here on the file passed GigaBASE's checks: what fails is damage.
  // A read-only open succeeds and every select reports it (see damage()).
  if (!passesInitializedTest(header_, *variant_, rootNo) || root.indexSize != root.shadowIndexSize) {
    if (writable_) {
      *error = "Header of database file is corrupted";
      return false;
    }
    damage_ = damageText("the root in use is invalid");
    return true;
  }
  uint64_t w = variant_->handleWidth;
  if (root.index % kPageSize != 0) {
    if (writable_) {
      *error = "Failed to read object index";
      return false;
    }
    damage_ = damageText("the object index is not aligned to a page");
    return true;
  }
  // GigaBASE allocates pages that it may never write (the index copy that
  // is not in use, bitmap pages), so a sound file may end before root.size.
  // What the reader follows decides: the index in use must be in the file.
  if (root.index + w * root.indexUsed > fileLength_) {
    if (writable_) {
      *error = "Can not append to a file that ends inside its object index";
      return false;
    }
    damage_ = damageText("the object index lies past the end of the file (the file is cut short)");
  }
  indexPos_ = root.index;
  indexUsed_ = root.indexUsed;
  limit_ = root.size;
  if (writable_) {
    size_ = alignUp(root.size, kQuantum);
    indexA_ = root.index;
    indexB_ = root.shadowIndex;
    indexN_ = root.indexSize;
    freeList_ = root.freeList;
    pendingFirst_ = indexUsed_;
    if (indexB_ % kPageSize != 0 || size_ > (variant_->wideOffsets ? kMaxLargeSize : kMaxDefaultSize)) {
      *error = "Header of database file is corrupted";
      return false;
    }
    // Appending writes both index copies and the bitmap in place: they
    // must all be in the file. A file that ends before its allocated size
    // is refused rather than patched.
    if (indexB_ + w * root.indexSize > fileLength_ || indexA_ + w * root.indexSize > fileLength_ ||
        root.size > fileLength_) {
      *error = "Can not append to a file that ends before its allocated size";
      return false;
    }
  }
  return true;
}

std::string Store::damageText(const std::string& what) const {
  return "Database file " + path_ + " is damaged: " + what;
}

void Store::corrupt(const std::string& what) const { throw dbException(DatabaseCorrupted, damageText(what)); }

void Store::checkObject(uint64_t pos, uint64_t size, uint32_t oid) const {
  if (pos == 0 || pos + size > limit_) corrupt("object " + std::to_string(oid) + " lies outside the file");
  if (pos + size > fileLength_) {
    corrupt("object " + std::to_string(oid) + " lies past the end of the file (the file is cut short)");
  }
}

uint64_t Store::handle(uint32_t oid) {
  if (oid >= indexUsed_) corrupt("reference to object " + std::to_string(oid) + " beyond the index");
  uint8_t tmp[8];
  uint32_t w = variant_->handleWidth;
  const uint8_t* p = indexCache_->get(indexPos_ + uint64_t(w) * oid, w, tmp);
  return w == 4 ? load32(p) : load64(p);
}

std::vector<uint8_t> Store::readRecord(uint32_t oid) {
  uint64_t h = handle(oid);
  if (h & (kFreeFlag | kPageObjectFlag)) corrupt("object " + std::to_string(oid) + " is not a record");
  uint64_t pos = h & ~kFlagsMask;
  checkObject(pos, kRecordHeaderSize, oid);
  uint8_t tmp[kRecordHeaderSize];
  uint32_t size = load32(dataCache_->get(pos, kRecordHeaderSize, tmp));
  // A table may have any number of fields with names of any length: the
  // file is the only bound of its descriptor.
  if (size < kRecordHeaderSize || size > fileLength_) {
    corrupt("record " + std::to_string(oid) + " has an impossible size");
  }
  checkObject(pos, size, oid);
  std::vector<uint8_t> rec(size);
  const uint8_t* p = dataCache_->get(pos, size, rec.data());
  if (p != rec.data()) std::memcpy(rec.data(), p, size);
  return rec;
}

void Store::bindTables(const std::vector<dbTableDescriptor*>& tables) {
  std::vector<uint8_t> meta = readRecord(kMetatableOid);
  StoredTable metaTable;
  if (!parseTable(meta, &metaTable)) corrupt("the metatable is damaged");
  uint32_t maxObjects = indexUsed_ - variant_->firstUserOid;
  if (metaTable.nRows > maxObjects) corrupt("the metatable counts more tables than objects");

  struct Found {
    uint32_t oid;
    StoredTable table;
  };
  std::vector<Found> found;
  uint32_t oid = metaTable.firstRow, prev = 0;
  for (uint32_t i = 0; i < metaTable.nRows; ++i) {
    if (oid < variant_->firstUserOid) corrupt("the chain of table descriptors is broken");
    std::vector<uint8_t> rec = readRecord(oid);
    minTableOid_ = std::min(minTableOid_, oid);
    StoredTable t;
    if (!parseTable(rec, &t)) corrupt("table descriptor " + std::to_string(oid) + " is damaged");
    if (load32(&rec[8]) != prev) corrupt("the chain of table descriptors is broken");
    for (dbTableDescriptor* desc : tables) {
      if (t.name == desc->getName()) found.push_back({oid, t});
    }
    bool last = oid == metaTable.lastRow;
    if (last != (i + 1 == metaTable.nRows)) corrupt("the chain of table descriptors is broken");
    prev = oid;
    oid = load32(&rec[4]);
  }
  if (metaTable.nRows == 0 && (metaTable.firstRow != 0 || metaTable.lastRow != 0)) {
    corrupt("the metatable is damaged");
  }

  for (dbTableDescriptor* desc : tables) {
    const Found* match = nullptr;
    for (const Found& f : found) {
      if (f.table.name == desc->getName()) match = &f;
    }
    if (match == nullptr) {
      throw dbException(DatabaseOpenError,
                        writable_ ? std::string("Table ") + desc->getName() +
                                        " is missing (adding a table to an existing file is not supported)"
                                  : std::string("New table definition can not be added to read only database (table ") +
                                        desc->getName() + " is missing)");
    }
    const StoredTable& st = match->table;
    std::unique_ptr<TableState> ts(new TableState());
    ts->desc = desc;
    ts->descOid = match->oid;
    ts->descPos = handle(match->oid) & ~kFlagsMask;
    ts->fixedSize = st.fixedSize;
    ts->nColumns = st.nColumns;
    ts->nRows = st.nRows;
    ts->firstRow = st.firstRow;
    ts->lastRow = st.lastRow;
    ts->appSize = static_cast<uint32_t>(desc->size());
    std::string name = desc->getName();
    if (st.fixedSize < kRecordHeaderSize || st.fixedSize > std::min(limit_, fileLength_)) {
      corrupt("table " + name + " has an impossible row size");
    }
    const std::string fault = layoutFault(st);
    if (!fault.empty()) corrupt("the field layout of table " + name + " is damaged: " + fault);
    if (st.nRows > maxObjects) corrupt("table " + name + " counts more rows than objects");
    if ((st.nRows == 0) != (st.firstRow == 0) || (st.nRows == 0) != (st.lastRow == 0)) {
      corrupt("table " + name + " has an inconsistent row chain");
    }
    ts->rowSpace = static_cast<uint32_t>(alignUp(st.fixedSize, kQuantum));
    bool identity = true;
    uint32_t expected = kRecordHeaderSize;
    for (dbFieldDescriptor* fd : desc->getFields()) {
      const StoredField* sf = nullptr;
      for (const StoredField& f : st.fields) {
        if (f.name == fd->name) sf = &f;
      }
      if (sf == nullptr) throw dbException(DatabaseOpenError, "Table " + name + " has no int4 field " + fd->name);
      if (sf->type != dbField::tpInt4 || sf->size != 4) {
        corrupt("field " + fd->name + " of table " + name + " is not a 4-byte int4 (type " +
                std::to_string(sf->type) + ", size " + std::to_string(sf->size) + ")");
      }
      if (writable_ && (sf->hashTable != 0 || sf->bTree != 0)) {
        throw dbException(DatabaseOpenError, "Table " + name + " has indices (writing is not supported)");
      }
      ts->columns.push_back({static_cast<uint32_t>(fd->appOffs), sf->offset});
      if (sf->offset != expected || fd->appOffs + kRecordHeaderSize != expected) identity = false;
      expected += 4;
    }
    if (writable_ && st.fields.size() != desc->getFields().size()) {
      throw dbException(DatabaseOpenError, "Table " + name + " has other fields (writing is not supported)");
    }
    ts->identity = identity;
    ts->identityLength = expected - kRecordHeaderSize;
    if (writable_ && st.lastRow != 0) {
      readRow(*ts, st.lastRow);
      ts->lastRowPos = handle(st.lastRow) & ~kFlagsMask;
    }
    desc->state_ = ts.get();
    tables_.push_back(std::move(ts));
  }
}

TableState* Store::table(const dbTableDescriptor* desc) {
  for (auto& t : tables_) {
    if (t->desc == desc) return t.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading rows

const uint8_t* Store::readRow(const TableState& table, uint32_t oid) {
  if (oid < variant_->firstUserOid) corrupt("row reference " + std::to_string(oid) + " is invalid");
  uint64_t h = handle(oid);
  if (h & (kFreeFlag | kPageObjectFlag)) corrupt("row " + std::to_string(oid) + " is not a record");
  uint64_t pos = h & ~kFlagsMask;
  checkObject(pos, table.fixedSize, oid);
  if (scratch_.size() < table.fixedSize) scratch_.resize(table.fixedSize);
  const uint8_t* row = dataCache_->get(pos, table.fixedSize, scratch_.data());
  if (load32(row) != table.fixedSize) corrupt("row " + std::to_string(oid) + " has a wrong size");
  return row;
}

void Store::rowToApp(const TableState& table, const uint8_t* row, uint8_t* app) {
  if (table.identity) {
    std::memcpy(app, row + kRecordHeaderSize, table.identityLength);
  } else {
    for (const ColumnMap& c : table.columns) std::memcpy(app + c.appOffset, row + c.rowOffset, 4);
  }
}

namespace {
constexpr uint32_t kHandleWindow = 4096;  // handles read at a time
constexpr size_t kMinRowWindow = 16u << 10;
}  // namespace

ChainWalker::ChainWalker(Store& store, const TableState& table, size_t windowBytes)
    : ChainWalker(store, table, Position{table.firstRow, 0, 0}, table.nRows, windowBytes) {}

ChainWalker::ChainWalker(Store& store, const TableState& table, Position start, uint32_t count,
                         size_t windowBytes)
    : store_(store),
      table_(table),
      nextOid_(start.nextOid),
      prevOid_(start.prevOid),
      emitted_(start.emitted),
      end_(start.emitted + count),
      total_(table.nRows),
      lastRow_(table.lastRow),
      rows_(std::max<size_t>(windowBytes, std::max<size_t>(kMinRowWindow, table.fixedSize))) {}

uint64_t ChainWalker::handleOf(uint32_t oid) {
  Store& s = store_;
  if (oid >= s.indexUsed_) s.corrupt("reference to object " + std::to_string(oid) + " beyond the index");
  const uint32_t w = s.variant_->handleWidth;
  if (oid - handleFirst_ >= handleCount_ || oid < handleFirst_) {
    uint32_t n = std::min(kHandleWindow, s.indexUsed_ - oid);
    handles_.resize(size_t(kHandleWindow) * w);
    size_t bytes = size_t(n) * w;
    // Walkers of one table may run on several threads at once.
    std::string error = "the file is shorter than it says";
    if (s.file_.readAtShared(s.indexPos_ + uint64_t(w) * oid, handles_.data(), bytes, &error) !=
        static_cast<int64_t>(bytes)) {
      handleCount_ = 0;
      throw dbException(FileError, "Failed to read database file " + s.path_ + ": " + error);
    }
    handleFirst_ = oid;
    handleCount_ = n;
  }
  const uint8_t* p = &handles_[size_t(oid - handleFirst_) * w];
  return w == 4 ? load32(p) : load64(p);
}

const uint8_t* ChainWalker::rowAt(uint64_t pos, uint32_t size) {
  if (pos < rowsPos_ || pos + size > rowsPos_ + rowsLength_) {
    // The caller checked that pos + size lies within the allocated space and
    // the file.
    Store& s = store_;
    uint64_t end = std::min(s.limit_, s.fileLength_);
    size_t n = static_cast<size_t>(std::min<uint64_t>(rows_.size(), end - pos));
    rowsLength_ = 0;
    std::string error = "the file is shorter than it says";
    if (s.file_.readAtShared(pos, rows_.data(), n, &error) != static_cast<int64_t>(n)) {
      throw dbException(FileError, "Failed to read database file " + s.path_ + ": " + error);
    }
    rowsPos_ = pos;
    rowsLength_ = n;
  }
  return rows_.data() + (pos - rowsPos_);
}

const uint8_t* ChainWalker::nextRow() {
  if (emitted_ == end_ || emitted_ == total_) return nullptr;
  Store& s = store_;
  const uint32_t oid = nextOid_;
  if (oid == 0) {
    s.corrupt("the row chain ends after " + std::to_string(emitted_) + " of " + std::to_string(total_) +
              " rows");
  }
  if (oid < s.variant_->firstUserOid) s.corrupt("row reference " + std::to_string(oid) + " is invalid");
  const uint64_t h = handleOf(oid);
  if (h & (kFreeFlag | kPageObjectFlag)) s.corrupt("row " + std::to_string(oid) + " is not a record");
  const uint64_t pos = h & ~kFlagsMask;
  const uint32_t size = table_.fixedSize;
  s.checkObject(pos, size, oid);
  const uint8_t* row = rowAt(pos, size);
  if (load32(row) != size) s.corrupt("row " + std::to_string(oid) + " has a wrong size");
  if (load32(row + 8) != prevOid_) s.corrupt("the row chain is broken at row " + std::to_string(oid));
  const uint32_t next = load32(row + 4);
  ++emitted_;
  prevOid_ = oid;
  const bool last = oid == lastRow_;
  if (last != (emitted_ == total_)) {
    s.corrupt("the row chain does not hold the " + std::to_string(total_) + " rows counted");
  }
  nextOid_ = last ? 0 : next;
  return row;
}

// ---------------------------------------------------------------------------
// Writing

void Store::writeAt(uint64_t pos, const void* data, size_t len) {
  if (writer_) {
    writer_->write(pos, data, len);
  } else if (!file_.writeAt(pos, data, len)) {
    failed_ = true;
    throw dbException(FileError, "Failed to write database file " + path_ + ": " + file_.lastError());
  }
  fileLength_ = std::max(fileLength_, pos + len);
}

void Store::checkWritable() {
  if (!writable_) throw dbException(DatabaseReadOnly, "Attempt to modify readonly database");
  if (failed_) throw dbException(FileError, "Database " + path_ + " is unusable after an earlier error");
  if (writer_ && writer_->failed()) drainWrites();
}

void Store::drainWrites() {
  std::string error;
  if (writer_ && !writer_->drain(&error)) {
    failed_ = true;
    throw dbException(FileError, "Failed to write database file " + path_ + ": " + error);
  }
}

bool Store::syncFile() {
  drainWrites();
  return file_.sync();
}

void Store::writeHeader() {
  encodeHeader(header_, *variant_, page0_.data());
  writeAt(0, page0_.data(), kPageSize);
}

void Store::beginModification() {
  header_.dirty = 1;
  writeHeader();
  if (syncOnCommit_) syncFile();
  dirtyWritten_ = true;
}

uint64_t Store::maxSize() const {
  if (variant_->wideOffsets) return kMaxLargeSize;
  return unbounded_ ? switchSize_ : kMaxDefaultSize;
}

bool Store::canSwitch() const { return switchable_ && !variant_->wideOffsets; }

bool Store::laidOutForLargeOffsets() const {
  // Every object this store may keep has an id the 8-byte layout allows;
  // the free list is empty, so no lower id will be handed out.
  if (variant_->wideOffsets || freeList_ != 0) return false;
  const uint32_t first = kLargeVariant64.firstUserOid;
  for (const auto& t : tables_) {
    if (t->descOid < first || (t->firstRow != 0 && t->firstRow < first)) return false;
  }
  return minTableOid_ >= first;
}

void Store::updateCoveredLimit() {
  coveredLimit_ = std::min<uint64_t>(bitmapPagePos_.size() * kBitmapPageCoverage, maxSize());
}

uint8_t* Store::bitmapPage(size_t k) {
  std::vector<uint8_t>& page = bitmap_[k];
  if (page.empty()) {
    drainWrites();  // the page's last version may still be queued
    page.resize(kPageSize);
    if (file_.readAt(bitmapPagePos_[k], page.data(), kPageSize) != kPageSize) {
      failed_ = true;
      throw dbException(FileError, "Failed to read database file " + path_ + ": " + file_.lastError());
    }
  }
  return page.data();
}

void Store::markBits(uint64_t pos, uint64_t len, bool set) {
  constexpr uint64_t kQuantaPerPage = uint64_t(kPageSize) * 8;
  const uint64_t q0 = pos / kQuantum, q1 = (pos + len + kQuantum - 1) / kQuantum;
  if (q1 > uint64_t(bitmap_.size()) * kQuantaPerPage) corrupt("allocation outside the bitmap");
  for (uint64_t from = q0; from < q1;) {
    const size_t k = static_cast<size_t>(from / kQuantaPerPage);
    const uint64_t base = uint64_t(k) * kQuantaPerPage;
    const uint64_t to = std::min(q1, base + kQuantaPerPage);
    uint8_t* bits = bitmapPage(k);
    uint64_t q = from - base;
    const uint64_t end = to - base;
    while (q < end && (q & 7) != 0) {
      if (set) bits[q >> 3] |= uint8_t(1u << (q & 7));
      else bits[q >> 3] &= uint8_t(~(1u << (q & 7)));
      ++q;
    }
    if (end - q >= 8) {
      uint64_t bytes = (end - q) >> 3;
      std::memset(&bits[q >> 3], set ? 0xFF : 0, bytes);
      q += bytes * 8;
    }
    while (q < end) {
      if (set) bits[q >> 3] |= uint8_t(1u << (q & 7));
      else bits[q >> 3] &= uint8_t(~(1u << (q & 7)));
      ++q;
    }
    bitmapDirty_[k] = 1;
    from = to;
  }
}

void Store::addBitmapPage() {
  // Its handle goes into the index at the next commit (or with the index
  // when it is copied), before any header that counts the page.
  size_t k = bitmapPagePos_.size();
  if (kFirstBitmapOid + k >= variant_->firstUserOid) {
    throw dbException(FileLimitExeeded, "Database file " + path_ + " would exceed its format's limit");
  }
  uint64_t p = alignUp(size_, kPageSize);
  bitmap_.emplace_back(kPageSize, 0);
  bitmapPagePos_.push_back(p);
  bitmapDirty_.push_back(1);
  size_ = p + kPageSize;
  markBits(p, kPageSize, true);
  updateCoveredLimit();
}

uint64_t Store::allocate(uint64_t bytes, uint64_t align, bool mark) {
  uint64_t need = alignUp(bytes, kQuantum);
  uint64_t pos;
  for (;;) {
    pos = alignUp(size_, align);
    const bool needsPage = pos + need > bitmapPagePos_.size() * kBitmapPageCoverage;
    if (pos + need > maxSize() || (needsPage && alignUp(size_, kPageSize) + kPageSize > maxSize())) {
      if (!canSwitch()) {
        throw dbException(FileLimitExeeded, "Database file " + path_ + " would exceed " +
                                                (variant_->wideOffsets ? "1 TiB" : "4 GiB"));
      }
      switchToLargeOffsets(indexN_);
      continue;
    }
    if (!needsPage) break;
    addBitmapPage();
  }
  size_ = pos + need;
  if (mark) markBits(pos, need, true);
  return pos;
}

void Store::growIndex() {
  flushRows();
  flushHandles();
  const uint32_t w = variant_->handleWidth;
  uint64_t newN = uint64_t(indexN_) * 2;
  if (newN > 0xFFFFF800u) throw dbException(FileLimitExeeded, "Database " + path_ + " has too many objects");
  // Switching copies the index anyway: let it make the larger one.
  if (canSwitch() && alignUp(size_, kPageSize) + newN * 16 + (8u << 20) > maxSize()) {
    switchToLargeOffsets(static_cast<uint32_t>(newN));
    return;
  }
  uint64_t a = allocate(newN * w, kPageSize, true);
  uint64_t b = allocate(newN * w, kPageSize, true);
  drainWrites();  // the old index is read back from the file
  constexpr size_t kCopyBlock = 512u << 10;  // below the write size that is slow on some systems
  PooledBuffer chunk(kCopyBlock);
  uint64_t total = uint64_t(indexUsed_) * w;
  for (uint64_t off = 0; off < total; off += kCopyBlock) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, total - off));
    if (file_.readAt(indexA_ + off, chunk.data(), n) != static_cast<int64_t>(n)) {
      failed_ = true;
      throw dbException(FileError, "Failed to read database file " + path_ + ": " + file_.lastError());
    }
    writeAt(a + off, chunk.data(), n);
    writeAt(b + off, chunk.data(), n);
  }
  markBits(indexA_, uint64_t(indexN_) * w, false);
  markBits(indexB_, uint64_t(indexN_) * w, false);
  indexA_ = a;
  indexB_ = b;
  indexN_ = static_cast<uint32_t>(newN);
  indexPos_ = indexA_;
  indexCache_->invalidate();
}

void Store::switchToLargeOffsets(uint32_t capacity) {
  // The file was laid out for this (format with unboundedSize): its objects
  // have ids from the 8-byte layout's first user id on, so only the index
  // (wider handles) and the header (other layout) change; rows stay where
  // they are. The new index goes at the end; the header written at the next
  // commit makes it current, so until then the file stays what it was.
  flushRows();
  flushHandles();
  drainWrites();  // the old index is read back from the file
  const uint64_t oldA = indexA_, oldB = indexB_, oldN = indexN_;
  const uint32_t used = indexUsed_;
  variant_ = &kLargeVariant64;
  updateCoveredLimit();
  const uint64_t bytes = uint64_t(capacity) * 8;
  const uint64_t a = allocate(bytes, kPageSize, true);
  const uint64_t b = allocate(bytes, kPageSize, true);
  constexpr size_t kCopyHandles = 64u << 10;
  PooledBuffer narrow(kCopyHandles * 4);
  PooledBuffer wide(kCopyHandles * 8);
  for (uint64_t first = 0; first < used; first += kCopyHandles) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyHandles, used - first));
    if (file_.readAt(oldA + first * 4, narrow.data(), n * 4) != static_cast<int64_t>(n * 4)) {
      failed_ = true;
      throw dbException(FileError, "Failed to read database file " + path_ + ": " + file_.lastError());
    }
    for (size_t i = 0; i < n; ++i) store64(wide.data() + i * 8, load32(narrow.data() + i * 4));
    writeAt(a + first * 8, wide.data(), n * 8);
    writeAt(b + first * 8, wide.data(), n * 8);
  }
  markBits(oldA, oldN * 4, false);
  markBits(oldB, oldN * 4, false);
  indexA_ = a;
  indexB_ = b;
  indexN_ = capacity;
  indexPos_ = indexA_;
  pendingFirst_ = used;
  indexCache_->invalidate();
  modified_ = true;
}

void Store::writeHandles(uint64_t firstOid, const uint64_t* values, size_t count) {
  const uint32_t w = variant_->handleWidth;
  handleBytes_.resize(count * w);
  if (w == 4) {
    for (size_t i = 0; i < count; ++i) store32(&handleBytes_[i * 4], static_cast<uint32_t>(values[i]));
  } else {
    std::memcpy(handleBytes_.data(), values, count * 8);  // little-endian, as every producer
  }
  writeAt(indexA_ + firstOid * w, handleBytes_.data(), handleBytes_.size());
  writeAt(indexB_ + firstOid * w, handleBytes_.data(), handleBytes_.size());
}

void Store::flushRows() {
  if (bufLen_ > 0) {
    if (writer_) {
      // The block goes to the writing thread as it is; rows go on in another.
      writer_->write(bufStart_, std::move(rowBuf_), bufLen_);
      fileLength_ = std::max(fileLength_, bufStart_ + bufLen_);
      rowBuf_.reset(kRowBlockBytes);
    } else {
      writeAt(bufStart_, rowBuf_.data(), bufLen_);
    }
    markBits(bufStart_, bufLen_, true);
    dataCache_->invalidate();
  }
  if (hasPendingLink_) {
    writeAt(pendingLinkPos_, &pendingLinkOid_, 4);
    hasPendingLink_ = false;
    dataCache_->invalidate();
  }
  bufLen_ = 0;
  bufStart_ = ~uint64_t(0) >> 1;
}

void Store::flushHandles() {
  if (pendingHandles_.empty()) return;
  writeHandles(pendingFirst_, pendingHandles_.data(), pendingHandles_.size());
  pendingFirst_ += static_cast<uint32_t>(pendingHandles_.size());
  pendingHandles_.clear();
  indexCache_->invalidate();
}

uint32_t Store::insert(TableState& t, const uint8_t* app) {
  checkWritable();
  if (!dirtyWritten_) beginModification();
  try {
    if (indexUsed_ == indexN_) growIndex();
    uint32_t oid = indexUsed_;
    uint64_t space = t.rowSpace;
    uint64_t pos;
    if (size_ + space <= coveredLimit_) {
      pos = size_;
      size_ += space;
    } else {
      pos = allocate(space, kQuantum, false);
    }
    if (pos != bufStart_ + bufLen_ || bufLen_ + space > rowBuf_.size()) {
      flushRows();
      bufStart_ = pos;
    }
    uint8_t* row = rowBuf_.data() + bufLen_;
    if (t.identity) {
      std::memcpy(row + kRecordHeaderSize, app, t.identityLength);
      std::memset(row + kRecordHeaderSize + t.identityLength, 0,
                  space - kRecordHeaderSize - t.identityLength);
    } else {
      std::memset(row, 0, space);
      for (const ColumnMap& c : t.columns) std::memcpy(row + c.rowOffset, app + c.appOffset, 4);
    }
    store32(row, t.fixedSize);
    store32(row + 4, 0);
    store32(row + 8, t.lastRow);
    if (t.lastRow != 0) {
      if (t.lastRowPos >= bufStart_ && t.lastRowPos < bufStart_ + bufLen_) {
        store32(rowBuf_.data() + (t.lastRowPos - bufStart_) + 4, oid);
      } else {
        hasPendingLink_ = true;
        pendingLinkPos_ = t.lastRowPos + 4;
        pendingLinkOid_ = oid;
      }
    } else {
      t.firstRow = oid;
    }
    bufLen_ += space;
    ++indexUsed_;
    pendingHandles_.push_back(pos);
    if (pendingHandles_.size() >= kPendingHandles) flushHandles();
    t.lastRow = oid;
    t.lastRowPos = pos;
    ++t.nRows;
    t.modified = true;
    modified_ = true;
    limit_ = size_;
    return oid;
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Store::flushForReading() {
  if (!writable_ || failed_) return;
  try {
    flushRows();
    flushHandles();
    drainWrites();
    limit_ = size_;
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Store::commit() {
  checkWritable();
  if (!modified_) return;
  try {
    flushRows();
    flushHandles();
    for (auto& t : tables_) {
      if (!t->modified) continue;
      uint32_t fixed[4] = {t->nRows, t->nColumns, t->firstRow, t->lastRow};
      writeAt(t->descPos + 32, fixed, sizeof fixed);
      t->modified = false;
    }
    for (size_t k = bitmapHandlesWritten_; k < bitmapPagePos_.size(); ++k) {
      uint64_t h = bitmapPagePos_[k] | kPageObjectFlag;
      writeHandles(kFirstBitmapOid + k, &h, 1);
    }
    bitmapHandlesWritten_ = bitmapPagePos_.size();
    for (size_t k = 0; k < bitmapPagePos_.size(); ++k) {
      if (bitmapDirty_[k]) {
        writeAt(bitmapPagePos_[k], bitmap_[k].data(), kPageSize);  // the write takes a copy
        bitmapDirty_[k] = 0;
      }
      // Pages behind the end of the file are rarely changed again.
      if (k + 1 < bitmapPagePos_.size()) std::vector<uint8_t>().swap(bitmap_[k]);
    }
    uint64_t length = alignUp(size_, kPageSize);
    if (fileLength_ < length) {
      if (writer_) {
        writer_->truncate(length);
      } else if (!file_.truncate(length)) {
        throw dbException(FileError, "Failed to extend database file " + path_ + ": " + file_.lastError());
      }
      fileLength_ = length;
    }
    Root r;
    r.size = size_;
    r.indexSize = r.shadowIndexSize = indexN_;
    r.indexUsed = indexUsed_;
    r.freeList = freeList_;
    r.bitmapEnd = static_cast<uint32_t>(kFirstBitmapOid + bitmapPagePos_.size());
    header_.root[0] = header_.root[1] = r;
    header_.root[0].index = header_.root[1].shadowIndex = indexA_;
    header_.root[0].shadowIndex = header_.root[1].index = indexB_;
    header_.curr = 1 - header_.curr;
    header_.dirty = 1;
    header_.initialized = 1;
    writeHeader();
    // The writes stay queued, in order, behind the commit: the file always
    // holds a prefix of them, so a commit's header never goes out before
    // its rows. Waiting for them here would hold up the inserts at every
    // commit. A failed write is raised by a later insert, commit or select,
    // and by close at the latest; a commit that syncs waits for them.
    if (syncOnCommit_ && !syncFile()) {
      throw dbException(FileError, "Failed to flush database file " + path_ + ": " + file_.lastError());
    }
    modified_ = false;
    limit_ = size_;
    dataCache_->invalidate();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Store::close() {
  if (!file_.isOpen()) return;
  if (writable_ && !failed_) {
    try {
      commit();
      if (dirtyWritten_) {
        header_.dirty = 0;
        writeHeader();
        if (syncOnCommit_) syncFile();
      }
      drainWrites();
    } catch (...) {
      writer_.reset();
      file_.close();
      throw;
    }
  }
  writer_.reset();
  file_.close();
}

void Store::abandon() {
  writer_.reset();
  file_.close();
}

Store::~Store() {
  writer_.reset();
  file_.close();
}

void Store::format(const std::vector<dbTableDescriptor*>& tables) {
  // A new file laid out as real GigaBASE lays out a fresh one: header page,
  // index copies A and B, bitmap pages, metatable, table descriptors.
  // A file that may outgrow 32-bit offsets gives its objects ids from the
  // 8-byte layout's first user id on: the ids in between stay free (handle
  // 4, as the reserved ids), so that switching layouts keeps every id.
  const uint32_t F = unbounded_ ? kLargeVariant64.firstUserOid : kDefaultVariant.firstUserOid;
  switchable_ = unbounded_;
  indexN_ = static_cast<uint32_t>(std::max<uint64_t>(alignUp(initIndexSize_, 2048), 2048));
  if (unbounded_) indexN_ += F - F % 2048 + 2048;
  indexA_ = kPageSize;
  indexB_ = indexA_ + uint64_t(indexN_) * 4;
  uint64_t bitmapStart = indexB_ + uint64_t(indexN_) * 4;

  std::vector<std::vector<uint8_t>> records;
  uint32_t nTables = static_cast<uint32_t>(tables.size());
  for (uint32_t i = 0; i < nTables; ++i) {
    dbTableDescriptor* desc = tables[i];
    std::vector<FieldSpec> fields;
    for (dbFieldDescriptor* fd : desc->getFields()) {
      fields.push_back({fd->name.c_str(), fd->type, static_cast<uint32_t>(fd->dbsOffs),
                        static_cast<uint32_t>(fd->dbsSize)});
    }
    std::vector<uint8_t> rec = buildTableRecord(desc->getName(), fields,
                                                static_cast<uint32_t>(desc->getFixedSize()),
                                                static_cast<uint32_t>(fields.size()), 0, 0, 0);
    store32(&rec[4], i + 1 < nTables ? F + i + 1 : 0);
    store32(&rec[8], i > 0 ? F + i - 1 : 0);
    records.push_back(std::move(rec));
  }
  std::vector<uint8_t> meta = buildMetatable(nTables, nTables ? F : 0, nTables ? F + nTables - 1 : 0);
  uint64_t objects = alignUp(meta.size(), kQuantum);
  for (auto& r : records) objects += alignUp(r.size(), kQuantum);
  size_t pages = 1;
  while (bitmapStart + pages * kPageSize + objects > pages * kBitmapPageCoverage) ++pages;
  if (bitmapStart + pages * kPageSize + objects > maxSize()) {
    throw dbException(FileLimitExeeded, "Initial index size too large");
  }
  bitmap_.assign(pages, std::vector<uint8_t>(kPageSize, 0));
  for (size_t k = 0; k < pages; ++k) {
    bitmapPagePos_.push_back(bitmapStart + k * kPageSize);
    bitmapDirty_.push_back(1);
  }
  updateCoveredLimit();
  size_ = bitmapStart + pages * kPageSize;
  markBits(0, size_, true);
  uint64_t metaPos = allocate(meta.size(), kQuantum, true);
  std::vector<uint64_t> recPos;
  for (auto& r : records) recPos.push_back(allocate(r.size(), kQuantum, true));

  page0_.assign(kPageSize, 0);
  header_ = Header();
  header_.curr = 1;  // commit() flips it to 0, as in a fresh GigaBASE file
  header_.versionMajor = kVersionMajor;
  header_.versionMinor = kVersionMinor;
  header_.dirty = 1;
  header_.initialized = 0;
  // Nothing is valid before the first commit below: write the header with
  // initialized = 0 first, so that a crash leaves no half-made "database".
  writeHeader();
  dirtyWritten_ = true;

  pendingFirst_ = 0;
  pendingHandles_.push_back(kFreeFlag);
  pendingHandles_.push_back(metaPos);
  for (size_t k = 0; k < pages; ++k) pendingHandles_.push_back(bitmapPagePos_[k] | kPageObjectFlag);
  bitmapHandlesWritten_ = pages;
  if (pendingHandles_.size() < F) {
    // The free ids up to the first user id, written a block at a time
    // rather than held: a gap of a quarter million ids would otherwise be
    // megabytes of fresh memory touched for nothing.
    flushHandles();
    const std::vector<uint64_t> freeIds(std::min<size_t>(kPendingHandles, F), kFreeFlag);
    while (pendingFirst_ < F) {
      const size_t n = std::min<size_t>(freeIds.size(), F - pendingFirst_);
      writeHandles(pendingFirst_, freeIds.data(), n);
      pendingFirst_ += static_cast<uint32_t>(n);
    }
  }
  for (uint64_t p : recPos) pendingHandles_.push_back(p);
  indexUsed_ = F + nTables;
  writeAt(metaPos, meta.data(), meta.size());
  for (uint32_t i = 0; i < nTables; ++i) {
    writeAt(recPos[i], records[i].data(), records[i].size());
    std::unique_ptr<TableState> ts(new TableState());
    ts->desc = tables[i];
    ts->descOid = F + i;
    ts->descPos = recPos[i];
    ts->fixedSize = static_cast<uint32_t>(tables[i]->getFixedSize());
    ts->rowSpace = static_cast<uint32_t>(alignUp(ts->fixedSize, kQuantum));
    ts->nColumns = static_cast<uint32_t>(tables[i]->getFields().size());
    ts->appSize = static_cast<uint32_t>(tables[i]->size());
    bool identity = true;
    uint32_t expected = kRecordHeaderSize;
    for (dbFieldDescriptor* fd : tables[i]->getFields()) {
      ts->columns.push_back({static_cast<uint32_t>(fd->appOffs), static_cast<uint32_t>(fd->dbsOffs)});
      if (fd->dbsOffs != expected || fd->appOffs + kRecordHeaderSize != expected) identity = false;
      expected += static_cast<uint32_t>(fd->dbsSize);
    }
    ts->identity = identity && expected == ts->fixedSize;
    ts->identityLength = expected - kRecordHeaderSize;
    tables[i]->state_ = ts.get();
    tables_.push_back(std::move(ts));
  }
  indexPos_ = indexA_;
  modified_ = true;
  commit();
}

void Store::loadBitmap() {
  uint32_t pages = header_.root[1 - header_.curr].bitmapEnd - kFirstBitmapOid;
  if (pages > variant_->firstUserOid - kFirstBitmapOid) corrupt("too many bitmap pages");
  bitmap_.assign(pages, std::vector<uint8_t>());  // read when first changed
  for (uint32_t k = 0; k < pages; ++k) {
    uint64_t h = handle(kFirstBitmapOid + k);
    uint64_t pos = h & ~kFlagsMask;
    if (!(h & kPageObjectFlag) || (h & kFreeFlag) || pos % kPageSize != 0) corrupt("bitmap page is damaged");
    checkObject(pos, kPageSize, kFirstBitmapOid + k);
    bitmapPagePos_.push_back(pos);
    bitmapDirty_.push_back(0);
  }
  bitmapHandlesWritten_ = pages;
  if (size_ > uint64_t(pages) * kBitmapPageCoverage) corrupt("the bitmap does not cover the file");
  updateCoveredLimit();
}

}  // namespace gigabase_internal
