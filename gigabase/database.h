// dbDatabase: one database file, opened read-only or for writing.
//
//   dbDatabase db(dbDatabase::dbAllAccess, 2048);      // 2048 pages of 8 KiB
//   if (db.open("work.dbs")) {                          // created when missing
//     dbAnyReference ref;
//     db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &rec, false);
//     db.commit();
//     db.close();
//   }
//
// Each open binds every registered table (see class.h) to the file: the
// database makes its own copy of each registration, which lookupTable
// returns. A read-only open needs each registered table in the file and
// finds its columns by the names stored there; an all-access open creates
// a missing (or empty) file, formats it and adds the tables.
//
// Errors: a failed open prints one line on standard error, in the console's
// code page (see dbSetMessageWriter, setOpenErrorLine), and returns false
// (the database stays closed, nothing is written). Every later error is a
// dbException, whose text is in the system's code page like the file names
// in it (platform.h); damage in a file opened read-only is DatabaseCorrupted,
// also when it was found at open. Not thread-safe: use a database from one
// thread.
#ifndef OSTREL_GIGABASE_DATABASE_H
#define OSTREL_GIGABASE_DATABASE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "class.h"

class dbAnyCursor;
namespace gigabase_internal {
class Store;
}

// Receives the object id of an inserted record.
class dbAnyReference {
 public:
  dbAnyReference() = default;
  explicit dbAnyReference(oid_t oid) : oid_(oid) {}
  oid_t getOid() const { return oid_; }
  bool isNull() const { return oid_ == 0; }

 protected:
  friend class dbDatabase;
  oid_t oid_ = 0;
};

template <class T>
class dbReference : public dbAnyReference {
 public:
  dbReference() = default;
  explicit dbReference(oid_t oid) : dbAnyReference(oid) {}
};

// Receives each one-line message of the store (a failed open), without its
// line end, in the system's code page (file names and reasons as they came).
typedef void (*dbMessageWriter)(const char* line);
// Routes the store's messages to `writer`; null (the default) writes them on
// standard error. For a program that writes other lines on the same console
// and must end one of its own first. Set it before any database is opened.
void dbSetMessageWriter(dbMessageWriter writer);

class dbDatabase {
 public:
  enum dbAccessType { dbReadOnly = 0, dbAllAccess = 1 };
  enum {
    dbDefaultInitIndexSize = 512 * 1024,          // handles
    dbDefaultExtensionQuantum = 4 * 1024 * 1024,  // bytes
    dbDefaultPoolSize = 4096                      // pages
  };
  static const size_t dbPageSize = 8192;
  static const size_t dbDefaultSortBudget = 64u << 20;

  // `poolSize`: page pool in 8 KiB pages (0 = default); the database's read
  // caches and write buffers stay within it. `dbExtensionQuantum` is accepted
  // and not needed; `dbInitIndexSize` is the object index capacity of a new
  // file (in handles, rounded up to a multiple of 2048; the index doubles when
  // full); `nThreads` is accepted and ignored (no parallel search).
  explicit dbDatabase(dbAccessType type = dbAllAccess, size_t poolSize = 0,
                      size_t dbExtensionQuantum = dbDefaultExtensionQuantum,
                      size_t dbInitIndexSize = dbDefaultInitIndexSize, int nThreads = 1);
  // Closes the database if open; errors are swallowed (close first to see them).
  virtual ~dbDatabase();
  dbDatabase(const dbDatabase&) = delete;
  dbDatabase& operator=(const dbDatabase&) = delete;

  // Opens `databaseName`. `transactionCommitDelay` and `openAttr` are
  // accepted and ignored. False (with one line on standard error) when the
  // file cannot be opened or created, fails GigaBASE's header checks (not a
  // database, too short, uninitialised, dirty), or lacks a registered table
  // or field (read-only). A read-only file that passes those checks but is
  // damaged in what the reader follows (root, index, metatable, table
  // descriptors; a copy cut short) opens without a line, and every select
  // raises dbException(DatabaseCorrupted) naming the damage: a damaged file
  // is told apart from one that cannot be read. An all-access open refuses
  // a damaged file, and never formats over an existing non-empty file.
  bool open(const char* databaseName, time_t transactionCommitDelay = 0, int openAttr = 0);
  bool open(const std::string& databaseName, time_t transactionCommitDelay = 0, int openAttr = 0) {
    return open(databaseName.c_str(), transactionCommitDelay, openAttr);
  }
  // Makes every insert so far part of the file: its writes are queued, in
  // order, behind the rows (close() waits for them; a failed one is raised
  // by a later insert, commit or select, and by close() at the latest).
  // No-op without changes.
  void commit();
  // Commits (all-access), marks the file clean and closes it. Cursors over
  // this database lose their selection. No-op when not open.
  void close();
  bool isOpen() const { return opened_; }

  // This database's copy of the table registered as `desc` (or `desc`
  // itself when it is this database's copy); null when not open or unknown.
  dbTableDescriptor* lookupTable(dbTableDescriptor* desc);

  // Appends `record` (an application record of `table`) at the end of the
  // table; `ref`, if not null, receives its id. `table` may be the
  // registration or this database's copy. `batch` is ignored. Throws
  // dbException (DatabaseReadOnly on a read-only database).
  void insertRecord(dbTableDescriptor* table, dbAnyReference* ref, void const* record, bool batch);
  template <class T>
  dbReference<T> insert(T const& record) {
    dbReference<T> ref;
    insertRecord(lookupTable(&T::dbDescriptor), &ref, &record, false);
    return ref;
  }

  dbAccessType getAccessType() const { return accessType_; }
  const std::string& getDatabaseName() const { return name_; }

  // Memory an ordered select may use before it spills sorted runs to
  // temporary files beside the database file (default 64 MiB).
  void setSortBudget(size_t bytes) { sortBudget_ = bytes; }
  size_t getSortBudget() const { return sortBudget_; }
  // fsync at every commit and close (default off: working databases are
  // temporary; a commit makes the file consistent, not power-loss proof).
  void setSyncOnCommit(bool on) { syncOnCommit_ = on; }
  // Lets a file that this database creates grow past 4 GiB: it is laid out
  // so that it switches to the format's 8-byte offsets when 32-bit ones run
  // out (default off: new files are laid out exactly as GigaBASE lays them
  // out). `switchSize` (0 = 4 GiB) moves the switch, for tests.
  void setUnboundedSize(bool on, uint64_t switchSize = 0) {
    unboundedSize_ = on;
    offsetSwitchSize_ = switchSize;
  }
  // Create-only opens (default off). An all-access open then creates a new
  // file exclusively (never through an existing file or link; on Linux
  // readable by its owner only) and fails when anything exists under the
  // name. That failure prints nothing: nameTaken() tells it apart, so that
  // the caller can try another name.
  void setCreateExclusive(bool on) { createExclusive_ = on; }
  bool nameTaken() const { return nameTaken_; }
  // Whether a failed open prints its line (default on). Off, it prints
  // nothing and the caller says what openError() says its own way, for
  // instance naming the file the user knows for a temporary copy of it.
  void setOpenErrorLine(bool on) { openErrorLine_ = on; }
  // Why the last open failed (the text of its line, without the name);
  // empty after an open that succeeded.
  const std::string& openError() const { return openError_; }

 private:
  friend class dbAnyCursor;
  gigabase_internal::Store* store() const { return store_.get(); }
  void registerCursor(dbAnyCursor* cursor);
  void unregisterCursor(dbAnyCursor* cursor);
  void releaseTables();

  dbAccessType accessType_;
  size_t poolPages_;
  size_t initIndexSize_;
  size_t sortBudget_ = dbDefaultSortBudget;
  bool syncOnCommit_ = false;
  bool unboundedSize_ = false;
  uint64_t offsetSwitchSize_ = 0;
  bool createExclusive_ = false;
  bool nameTaken_ = false;
  bool openErrorLine_ = true;
  std::string openError_;
  bool opened_ = false;
  std::string name_;
  std::unique_ptr<gigabase_internal::Store> store_;
  std::vector<dbTableDescriptor*> tables_;  // this database's copies
  std::vector<dbAnyCursor*> cursors_;
};

#endif
