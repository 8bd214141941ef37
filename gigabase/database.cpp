/*
 * Implements dbDatabase's life cycle. open copies every registered table that belongs to no
 * database or to this one, links the copies in registration order and hands them to Store::open;
 * on success the database owns the copies until close. Inserts and cursors reach a table through
 * lookupTable, which accepts either the registration or the copy. Registered cursors have their
 * sources dropped before the copies are deleted, and are unbound when the database is destroyed. A
 * failed open is one line through writeMessage, not an exception.
 */
#include "database.h"

#include <algorithm>
#include <cstdio>

#include "cursor.h"
#include "exception.h"
#include "platform/platform.h"
#include "store.h"

using gigabase_internal::Store;
using gigabase_internal::StoreOptions;
using gigabase_internal::TableState;

namespace {

// Null means writeMessage converts the line and prints it on standard error.
dbMessageWriter messageWriter = nullptr;

// The store's line about a database that does not open. Its name and reason
// are in the system's code page; by default it goes to standard error in the
// console's code page, as every other console text; a program that routes
// the store's lines gets it as it stands.
void writeMessage(const std::string& line) {
  if (messageWriter != nullptr) {
    messageWriter(line.c_str());
  } else {
    const std::string text = platform::toConsoleText(platform::systemTextToUtf8(line) + "\n");
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void dbSetMessageWriter(dbMessageWriter writer) { messageWriter = writer; }

// A pool size of 0 becomes dbDefaultPoolSize (4096 pages); the extension quantum and thread count
// are not kept.
dbDatabase::dbDatabase(dbAccessType type, size_t poolSize, size_t /*dbExtensionQuantum*/,
                       size_t dbInitIndexSize, int /*nThreads*/)
    : accessType_(type),
      poolPages_(poolSize == 0 ? size_t(dbDefaultPoolSize) : poolSize),
      initIndexSize_(dbInitIndexSize) {}

dbDatabase::~dbDatabase() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; callers that care close() first.
  }
  // Clears each cursor's db_ so its own destructor does not call unregisterCursor on this
  // destroyed database.
  for (dbAnyCursor* c : cursors_) c->db_ = nullptr;
}

bool dbDatabase::open(const char* databaseName, time_t, int) {
  std::string name = databaseName != nullptr ? databaseName : "";
  // A second open leaves the open store and its tables as they are.
  if (opened_) {
    writeMessage("Database " + name + ": already open");
    return false;
  }
  // Every registration that belongs to no particular database (or to this
  // one) is copied for this database.
  std::vector<dbTableDescriptor*> tables;
  for (dbTableDescriptor* d = dbTableDescriptor::getFirstRegistered(); d != nullptr;
       d = d->getNextRegistered()) {
    if (d->getDatabase() == nullptr || d->getDatabase() == DETACHED_TABLE || d->getDatabase() == this) {
      tables.push_back(d->clone(this));
    }
  }
  std::reverse(tables.begin(), tables.end());  // registration order
  // Each copy points to the next through nextDbTable_; the last keeps null.
  for (size_t i = 0; i + 1 < tables.size(); ++i) tables[i]->nextDbTable_ = tables[i + 1];

  StoreOptions options;
  options.writable = accessType_ != dbReadOnly;
  // For example 2048 pages × 8192 bytes = 16 MiB of pool.
  options.poolBytes = poolPages_ * dbPageSize;
  // Capped at 1 << 26 = 67108864 handles so the narrowing to uint32_t cannot wrap.
  options.initIndexSize = static_cast<uint32_t>(std::min<size_t>(initIndexSize_, 1u << 26));
  options.syncOnCommit = syncOnCommit_;
  options.unboundedSize = unboundedSize_;
  options.offsetSwitchSize = offsetSwitchSize_;
  options.createNew = createExclusive_;
  // Cleared so both describe only this attempt.
  nameTaken_ = false;
  openError_.clear();
  store_ = Store::open(name, options, tables, &openError_, &nameTaken_);
  if (!store_) {
    // No line when the name was taken or lines are turned off; the copies are deleted here because
    // the database keeps none of them after a failed open.
    if (!nameTaken_ && openErrorLine_) writeMessage("Database " + name + ": " + openError_);
    for (dbTableDescriptor* t : tables) delete t;
    return false;
  }
  tables_ = tables;
  name_ = name;
  opened_ = true;
  return true;
}

void dbDatabase::releaseTables() {
  // Cursor sources were built over these tables' state, so they go before the copies are deleted.
  for (dbAnyCursor* c : cursors_) c->releaseSource();
  for (dbTableDescriptor* t : tables_) delete t;
  tables_.clear();
}

void dbDatabase::commit() {
  if (!opened_) throw dbException(DatabaseOpenError, "Database is not open");
  store_->commit();
}

void dbDatabase::close() {
  if (!opened_) return;
  // Marked closed first, so a close that throws still leaves the database closed; moving store_
  // out destroys the Store when this function exits on either path.
  opened_ = false;
  for (dbAnyCursor* c : cursors_) c->releaseSource();
  std::unique_ptr<Store> store = std::move(store_);
  try {
    store->close();
  } catch (...) {
    releaseTables();
    throw;
  }
  releaseTables();
}

dbTableDescriptor* dbDatabase::lookupTable(dbTableDescriptor* desc) {
  if (!opened_ || desc == nullptr) return nullptr;
  for (dbTableDescriptor* t : tables_) {
    // Matches the copy itself or the registration it was cloned from.
    if (t == desc || t->getOriginal() == desc) return t;
  }
  return nullptr;
}

void dbDatabase::insertRecord(dbTableDescriptor* table, dbAnyReference* ref, void const* record, bool) {
  if (!opened_) throw dbException(DatabaseOpenError, "Database is not open");
  if (accessType_ == dbReadOnly) throw dbException(DatabaseReadOnly, "Attempt to modify readonly database");
  dbTableDescriptor* own = lookupTable(table);
  if (own == nullptr || own->state_ == nullptr) {
    throw dbException(CursorError, std::string("Table ") + (table ? table->getName() : "(null)") +
                                       " is not in database " + name_);
  }
  oid_t oid = store_->insert(*own->state_, static_cast<const uint8_t*>(record));
  if (ref != nullptr) ref->oid_ = oid;
}

void dbDatabase::registerCursor(dbAnyCursor* cursor) {
  // Duplicates are ignored, so a cursor bound twice to the same database is listed once.
  if (std::find(cursors_.begin(), cursors_.end(), cursor) == cursors_.end()) cursors_.push_back(cursor);
}

void dbDatabase::unregisterCursor(dbAnyCursor* cursor) {
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), cursor), cursors_.end());
}
