/*
 * Implements dbAnyCursor's selection over a database's own copy of a table, handing records one at
 * a time into the cursor's buffer through a RecordSource. A select without order keys walks the
 * table in stored order; one with keys builds an ordered source from the query's keys, the
 * database's sort budget and an optional mask of unread words. Either source may then be wrapped
 * to produce records on another thread, and the cursor is moved onto the first record. The
 * database keeps the cursor registered so that closing can drop its source before the table copies
 * go.
 */
#include "cursor.h"

#include "exception.h"
#include "ordered_select.h"
#include "record_source.h"
#include "store.h"

namespace gigabase_internal {

namespace {

// 256 KiB (256 << 10 = 262144 bytes), given to ChainWalker as its window for the stored-order
// walk.
constexpr size_t kStoredOrderWindow = 256u << 10;

// Adapts ChainWalker to RecordSource: records in the order the table chain stores them.
class ChainSource : public RecordSource {
 public:
  ChainSource(Store& store, const TableState& table) : walker_(store, table, kStoredOrderWindow) {}
  bool next(uint8_t* app) override { return walker_.next(app); }

 private:
  ChainWalker walker_;
};

// Adapts OrderedRows to RecordSource; size() gives select its count and producesAhead() tells it
// whether wrapping for read-ahead is needed.
class SortedSource : public RecordSource {
 public:
  SortedSource(Store& store, const TableState& table, const std::vector<SortKey>& keys, size_t budget,
               const std::vector<bool>& unread)
      : rows_(store, table, keys, budget, unread) {}
  bool next(uint8_t* app) override { return rows_.next(app); }
  uint64_t size() const { return rows_.size(); }
  bool producesAhead() const { return rows_.producesAhead(); }

 private:
  OrderedRows rows_;
};

}  // namespace
}  // namespace gigabase_internal

using namespace gigabase_internal;

// When the database is not yet open, lookupTable returns null and table_ stays the registration
// until a select.
dbAnyCursor::dbAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record, dbDatabase* db)
    : db_(db), original_(&table), table_(&table), type_(type), record_(static_cast<uint8_t*>(record)) {
  if (db_ != nullptr) {
    db_->registerCursor(this);
    if (dbTableDescriptor* own = db_->lookupTable(original_)) table_ = own;
  }
}

dbAnyCursor::~dbAnyCursor() {
  releaseSource();
  if (db_ != nullptr) db_->unregisterCursor(this);
}

// The selection is reset first so no source built over the old database's store outlives the
// rebinding; table_ returns to the registration because copies belong to one database.
void dbAnyCursor::setDatabase(dbDatabase* db) {
  reset();
  if (db_ != nullptr) db_->unregisterCursor(this);
  db_ = db;
  table_ = original_;
  if (db_ != nullptr) db_->registerCursor(this);
}

void dbAnyCursor::releaseSource() {
  source_.reset();
  onRecord_ = false;
}

void dbAnyCursor::reset() {
  releaseSource();
  selected_ = 0;
}

int dbAnyCursor::select() {
  dbQuery all;
  return select(all, type_, nullptr);
}

int dbAnyCursor::select(dbCursorType aType) {
  dbQuery all;
  return select(all, aType, nullptr);
}

int dbAnyCursor::select(const char* condition, void* paramStruct) {
  dbQuery query(condition);
  return select(query, type_, paramStruct);
}

int dbAnyCursor::select(dbQuery& query, dbCursorType aType, void*) {
  reset();
  if (aType != dbCursorViewOnly) {
    throw dbException(CursorError, "Only view-only cursors are supported");
  }
  if (db_ == nullptr || !db_->isOpen()) throw dbException(CursorError, "Database is not open");
  if (!db_->store()->damage().empty()) throw dbException(DatabaseCorrupted, db_->store()->damage());
  // Exchange the registration for the database's own copy.
  dbTableDescriptor* own = db_->lookupTable(original_);
  if (own == nullptr || own->state_ == nullptr) {
    throw dbException(CursorError, std::string("Table ") + original_->getName() + " is not in database " +
                                       db_->getDatabaseName());
  }
  table_ = own;
  // compile may throw QueryError; the cursor was already reset, so it then holds no selection.
  std::vector<dbQuery::OrderKey> order = query.compile(*own);
  Store& store = *db_->store();
  const TableState& state = *own->state_;
  bool producesAhead = false;
  try {
    store.flushForReading();
    if (order.empty()) {
      source_.reset(new ChainSource(store, state));
      selected_ = static_cast<int>(state.nRows);
    } else {
      std::vector<SortKey> keys;
      for (const dbQuery::OrderKey& k : order) keys.push_back({static_cast<uint32_t>(k.appOffset), k.ascending, k.isUnsigned});
      std::vector<bool> unread;
      // One flag per 4-byte word of the application record. A field at offset 6 of size 4 clears
      // words 6/4 = 1 up to (6+4+3)/4 = 3, exclusive, that is words 1 and 2; the size bound keeps
      // a field past appSize from indexing out of range.
      if (!fieldsRead_.empty()) {
        unread.assign(state.appSize / 4, true);
        for (const std::string& name : fieldsRead_) {
          const dbFieldDescriptor* field = own->findField(name.c_str());
          if (field == nullptr) throw dbException(QueryError, "Field not found: " + name);
          for (size_t w = field->appOffs / 4; w < (field->appOffs + field->appSize + 3) / 4 && w < unread.size(); ++w) {
            unread[w] = false;
          }
        }
      }
      SortedSource* sorted = new SortedSource(store, state, keys, db_->getSortBudget(), unread);
      source_.reset(sorted);
      selected_ = static_cast<int>(sorted->size());
      producesAhead = sorted->producesAhead();
    }
    // Read-ahead only for a non-empty selection on a store that is not writable, and only when the
    // ordered source does not already produce ahead itself.
    if (selected_ > 0 && !store.writable() && !producesAhead) {
      // Nothing changes the file while the selection is read: produce the
      // records on another thread while the application works on them.
      source_ = readAhead(std::move(source_), state.appSize);
    }
    if (selected_ > 0) {
      // Loads the first record into record_ so select returns standing on it; a source that yields
      // nothing despite a positive count goes to store.corrupt.
      if (!source_->next(record_)) store.corrupt("the table holds no rows although it counts some");
      onRecord_ = true;
    } else {
      source_.reset();
    }
  } catch (const std::bad_alloc&) {
    reset();
    throw dbException(OutOfMemoryError, "Not enough memory for the selection");
  } catch (...) {
    reset();
    throw;
  }
  return selected_;
}

bool dbAnyCursor::next() {
  if (!source_) return false;
  try {
    if (source_->next(record_)) return true;
  } catch (...) {
    // A failing source is dropped and onRecord_ cleared, so get() then returns null.
    releaseSource();
    throw;
  }
  // Past the last record: release sort files now; keep standing on the last.
  source_.reset();
  return false;
}
