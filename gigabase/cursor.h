// dbCursor<T>: reads the records of T's table from one database, in stored
// order or in the order of a dbQuery. View-only: records are copied into the
// cursor's own buffer, nothing can be updated.
//
//   dbCursor<iptraffic_raw> cursor(&db, dbCursorViewOnly);   // before or after db.open
//   dbQuery q("order by timestamp asc,dOctets desc");
//   for (int n = cursor.select(q); n > 0 && ...; ) { use(cursor->timestamp); if (!cursor.next()) break; }
//
// The cursor is made over the registration (T::dbDescriptor); every select
// takes the database's own copy of the table from lookupTable. An ordered
// select reads the whole table in stored order and sorts it (stable), within
// the database's sort budget, spilling sorted runs to temporary files beside
// the database file; those files are removed when the cursor has passed the
// last record, is reset, selects again or is destroyed, or the database is
// closed. Damage found while reading is a dbException.
#ifndef OSTREL_GIGABASE_CURSOR_H
#define OSTREL_GIGABASE_CURSOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "class.h"
#include "database.h"
#include "query.h"

enum dbCursorType { dbCursorViewOnly, dbCursorForUpdate, dbCursorIncremental, dbCursorDetached };

namespace gigabase_internal {
class RecordSource;
}

class dbAnyCursor {
 public:
  virtual ~dbAnyCursor();
  dbAnyCursor(const dbAnyCursor&) = delete;
  dbAnyCursor& operator=(const dbAnyCursor&) = delete;

  // Selects every record, ordered as `query` says; returns their number and,
  // when it is above 0, stands on the first. Only dbCursorViewOnly is
  // supported; `paramStruct` must be null. Throws dbException (QueryError
  // for a text it does not accept; CursorError when the database is not
  // open; DatabaseCorrupted for damage; FileError).
  int select(dbQuery& query, dbCursorType aType, void* paramStruct = nullptr);
  int select(dbQuery& query, void* paramStruct = nullptr) { return select(query, type_, paramStruct); }
  int select(const char* condition, void* paramStruct = nullptr);
  int select(dbCursorType aType);
  int select();

  // Moves to the next selected record; false after the last (the cursor
  // then keeps the last record).
  bool next();
  // Number of records of the last select.
  int getNumberOfRecords() const { return selected_; }
  bool isEmpty() const { return selected_ == 0; }
  // Forgets the selection and releases its resources.
  void reset();
  // Names the fields the caller reads from the records of later selects
  // (an extension of this library). An ordered select that sorts through
  // temporary files then leaves every other field out of them, and such a
  // field reads as 0 or as its stored value. Empty (the default): every
  // field is read. A name the table does not have is a QueryError of an
  // ordered select (a select in stored order sorts nothing and ignores them).
  void setFieldsRead(const std::vector<std::string>& names) { fieldsRead_ = names; }

  dbDatabase* getDatabase() const { return db_; }
  // Binds the cursor to another database (the selection is forgotten).
  void setDatabase(dbDatabase* db);

 protected:
  dbAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record, dbDatabase* db);
  bool onRecord() const { return onRecord_; }

 private:
  friend class dbDatabase;
  void releaseSource();

  dbDatabase* db_;
  dbTableDescriptor* original_;  // the registration
  dbTableDescriptor* table_;     // the database's copy after select
  dbCursorType type_;
  uint8_t* record_;
  int selected_ = 0;
  bool onRecord_ = false;
  std::vector<std::string> fieldsRead_;
  std::unique_ptr<gigabase_internal::RecordSource> source_;
};

template <class T>
class dbCursor : public dbAnyCursor {
 public:
  explicit dbCursor(dbCursorType type = dbCursorViewOnly)
      : dbAnyCursor(T::dbDescriptor, type, &record, nullptr) {}
  explicit dbCursor(dbDatabase* aDb, dbCursorType type = dbCursorViewOnly)
      : dbAnyCursor(T::dbDescriptor, type, &record, aDb) {}

  // The current record, or null when the cursor stands on none.
  T* get() { return onRecord() ? &record : nullptr; }
  const T* get() const { return onRecord() ? &record : nullptr; }
  T* operator->() { return &record; }
  const T* operator->() const { return &record; }
  const T& operator*() const { return record; }

 protected:
  T record{};
};

#endif
