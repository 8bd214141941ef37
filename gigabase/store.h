// Internal: one open database file. Reads any of the three known header
// variants; writes the default variant (32-bit offsets) by appending rows in
// large sequential blocks, and switches a file created with unboundedSize to
// 8-byte offsets (x86-64 layout) when it outgrows 32-bit ones. Not part of the public API: dbDatabase and
// dbAnyCursor use it.
#ifndef OSTREL_GIGABASE_STORE_H
#define OSTREL_GIGABASE_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_cache.h"
#include "buffer_pool.h"
#include "platform/platform.h"
#include "format.h"
#include "write_behind.h"

class dbTableDescriptor;

namespace gigabase_internal {

// Where an application field lives in a stored row.
struct ColumnMap {
  uint32_t appOffset;
  uint32_t rowOffset;
};

// A table of the open file, bound to the database's copy of its descriptor.
struct TableState {
  dbTableDescriptor* desc = nullptr;
  uint32_t descOid = 0;
  uint64_t descPos = 0;
  uint32_t nColumns = 0;
  uint32_t fixedSize = 0;   // stored row size (row header counted)
  uint32_t rowSpace = 0;    // file space of one row
  uint32_t nRows = 0;
  uint32_t firstRow = 0;
  uint32_t lastRow = 0;
  uint64_t lastRowPos = 0;  // writer: position of lastRow
  std::vector<ColumnMap> columns;  // one per application field
  // Stored bytes 12..12+identityLength are the application record as is.
  bool identity = false;
  uint32_t identityLength = 0;
  uint32_t appSize = 0;
  bool modified = false;
};

struct StoreOptions {
  bool writable = false;
  size_t poolBytes = 32u << 20;
  uint32_t initIndexSize = 524288;
  bool syncOnCommit = false;
  // A new file is laid out so that it can switch to 8-byte offsets when it
  // outgrows 32-bit ones, instead of failing (see Store::switchToLargeOffsets).
  bool unboundedSize = false;
  // Size at which such a file switches; 0 = when 32-bit offsets run out.
  uint64_t offsetSwitchSize = 0;
  bool createNew = false;  // writable: create the file; fail when the name is taken
};

class Store {
 public:
  // Opens `path` and binds `tables` (the database's copies of the registered
  // tables). Returns null with a one-line reason in `*error` on failure;
  // `*nameTaken` (when given) then tells whether a create-only open found
  // the name taken.
  static std::unique_ptr<Store> open(const std::string& path, const StoreOptions& options,
                                     const std::vector<dbTableDescriptor*>& tables,
                                     std::string* error, bool* nameTaken = nullptr);
  ~Store();

  const std::string& path() const { return path_; }
  // Why the file cannot be read although it opened (read-only): it passed
  // GigaBASE's header checks, but what the reader follows from there (the
  // root in use, the object index, the metatable, the table descriptors) is
  // damaged, or lies past the end of a copy cut short. Empty when the file
  // is readable.
  const std::string& damage() const { return damage_; }
  bool writable() const { return writable_; }
  TableState* table(const dbTableDescriptor* desc);

  // Appends one row (the application record `app`) to `table`; returns its OID.
  uint32_t insert(TableState& table, const uint8_t* app);
  // Queues the writes that make every insert part of the file (see the
  // format notes, section 10); does not wait for them unless it syncs.
  void commit();
  // Commits and marks the file clean. The store is unusable afterwards.
  void close();
  // Closes the file without writing anything (after an error).
  void abandon();
  // Writes buffered rows and index entries so that readers see them.
  void flushForReading();

  // The row `oid` of `table`, validated (handle, bounds, size); a pointer
  // to table.fixedSize bytes valid until the next read.
  const uint8_t* readRow(const TableState& table, uint32_t oid);
  // Copies the application fields of a stored row into `app`.
  static void rowToApp(const TableState& table, const uint8_t* row, uint8_t* app);

  [[noreturn]] void corrupt(const std::string& what) const;

 private:
  friend class ChainWalker;
  Store() = default;
  bool openFile(const std::string& path, const StoreOptions& options, std::string* error,
                bool* nameTaken);
  bool readHeader(std::string* error);
  void format(const std::vector<dbTableDescriptor*>& tables);
  void bindTables(const std::vector<dbTableDescriptor*>& tables);
  void loadBitmap();

  uint64_t handle(uint32_t oid);
  // A whole variable-size record (metatable, table descriptor).
  std::vector<uint8_t> readRecord(uint32_t oid);
  void checkObject(uint64_t pos, uint64_t size, uint32_t oid) const;
  // "Database file <path> is damaged: <what>".
  std::string damageText(const std::string& what) const;

  // Writer.
  void checkWritable();
  void beginModification();
  uint64_t allocate(uint64_t bytes, uint64_t align, bool mark);
  void addBitmapPage();
  void growIndex();
  uint64_t maxSize() const;
  bool canSwitch() const;
  bool laidOutForLargeOffsets() const;
  void switchToLargeOffsets(uint32_t capacity);
  void writeHandles(uint64_t firstOid, const uint64_t* values, size_t count);
  void flushRows();
  void flushHandles();
  void markBits(uint64_t pos, uint64_t len, bool set);
  uint8_t* bitmapPage(size_t k);
  void writeAt(uint64_t pos, const void* data, size_t len);
  // Waits for the queued writes; dbException(FileError) when one failed.
  void drainWrites();
  bool syncFile();
  void writeHeader();
  void updateCoveredLimit();

  std::string path_;
  platform::RandomAccessFile file_;
  bool writable_ = false;
  bool syncOnCommit_ = false;
  uint32_t initIndexSize_ = 524288;
  const Variant* variant_ = &kDefaultVariant;
  Header header_;
  std::vector<uint8_t> page0_;
  uint64_t fileLength_ = 0;   // physical length
  uint64_t indexPos_ = 0;     // index copy read
  uint32_t indexUsed_ = 0;
  uint64_t limit_ = 0;        // objects must end at or below this
  std::string damage_;
  std::unique_ptr<BlockCache> indexCache_;
  std::unique_ptr<BlockCache> dataCache_;
  std::vector<std::unique_ptr<TableState>> tables_;
  std::vector<uint8_t> scratch_;

  // Writer state.
  bool unbounded_ = false;
  // Laid out to switch to 8-byte offsets: made with unboundedSize, or an
  // existing file whose objects all have ids of the 8-byte layout.
  bool switchable_ = false;
  uint32_t minTableOid_ = ~0u;  // smallest id of a table descriptor read at open
  uint64_t switchSize_ = 0;
  uint64_t size_ = 0;           // end of allocated space
  uint64_t coveredLimit_ = 0;   // rows may be appended up to here without the slow path
  uint64_t indexA_ = 0, indexB_ = 0;
  uint32_t indexN_ = 0;
  uint32_t freeList_ = 0;
  // Bitmap pages; an empty one is clean and on disk only (read back when a
  // change needs it), so memory stays flat however large the file grows.
  std::vector<std::vector<uint8_t>> bitmap_;
  std::vector<uint64_t> bitmapPagePos_;
  std::vector<char> bitmapDirty_;
  size_t bitmapHandlesWritten_ = 0;  // bitmap pages whose handles are in the index
  PooledBuffer rowBuf_;
  uint64_t bufStart_ = 0;
  size_t bufLen_ = 0;
  bool hasPendingLink_ = false;
  uint64_t pendingLinkPos_ = 0;
  uint32_t pendingLinkOid_ = 0;
  std::vector<uint64_t> pendingHandles_;
  std::vector<uint8_t> handleBytes_;
  uint32_t pendingFirst_ = 0;
  bool modified_ = false;
  bool dirtyWritten_ = false;
  bool failed_ = false;
  // Writes the file on a thread of its own (writable stores); declared
  // last, so that it stops before anything it writes from is destroyed.
  std::unique_ptr<WriteBehind> writer_;
};

// Walks the rows of a table in stored order, validating the chain, through
// windows of its own over the index and the rows: rows and handles that lie
// in file order (as the writer lays them out) are read in large sequential
// blocks, and several walkers over one file do not evict each other.
// Walkers of one database may run on different threads while nothing is
// written to it (a writable one has its queued writes done first, see
// flushForReading).
class ChainWalker {
 public:
  // Where a walk stands: the next row's OID, its predecessor's, and the
  // number of rows before it.
  struct Position {
    uint32_t nextOid;
    uint32_t prevOid;
    uint32_t emitted;
  };

  // The whole table.
  ChainWalker(Store& store, const TableState& table, size_t windowBytes);
  // `count` rows from `start`: a position an earlier walk of this table
  // reported, or one guessed from consecutive object ids (a wrong guess
  // fails the walk's checks of the chain, as damage would).
  ChainWalker(Store& store, const TableState& table, Position start, uint32_t count, size_t windowBytes);
  ChainWalker(const ChainWalker&) = delete;
  ChainWalker& operator=(const ChainWalker&) = delete;

  // Fills `app` with the next row; false after the last one. Damage is
  // dbException(DatabaseCorrupted).
  bool next(uint8_t* app) {
    const uint8_t* row = nextRow();
    if (row == nullptr) return false;
    Store::rowToApp(table_, row, app);
    return true;
  }
  // The next row as stored (valid until the next call), or null after the
  // last one.
  const uint8_t* nextRow();
  Position position() const { return {nextOid_, prevOid_, emitted_}; }
  uint32_t total() const { return total_; }

 private:
  uint64_t handleOf(uint32_t oid);
  const uint8_t* rowAt(uint64_t pos, uint32_t size);

  Store& store_;
  const TableState& table_;
  uint32_t nextOid_;
  uint32_t prevOid_ = 0;
  uint32_t emitted_ = 0;
  uint32_t end_;       // emitted_ after the last row of this walk
  uint32_t total_;     // rows of the table
  uint32_t lastRow_;   // the table's last row when the walk began
  std::vector<uint8_t> handles_;
  uint32_t handleFirst_ = 0;
  uint32_t handleCount_ = 0;
  PooledBuffer rows_;
  uint64_t rowsPos_ = 0;
  size_t rowsLength_ = 0;
};

}  // namespace gigabase_internal

#endif
