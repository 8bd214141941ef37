// Describing an application record class as a table: dbFieldDescriptor (one
// field), dbTableDescriptor (the table), and the registration macros.
//
// Registering a record class (here with two of its fields):
//
//   struct iptraffic_raw {
//     int32_t slink_id;
//     int32_t srcaddr;
//     TYPE_DESCRIPTOR(iptraffic_raw, (FIELD(slink_id), FIELD(srcaddr)));
//   };
//   REGISTER_UNASSIGNED(iptraffic_raw);   // in one .cpp file
//
// TYPE_DESCRIPTOR declares the static `dbDescribeComponents` (it builds the
// chain of field descriptors, in declaration order) and the static
// `dbDescriptor`. REGISTER_UNASSIGNED defines `dbDescriptor` as a detached
// table (it belongs to no database: every database that is opened takes its
// own copy, see dbDatabase::lookupTable), plus the describe function and the
// per-class getter dbGetTableDescriptor(T*). The same can be written by hand
// without the macros; see REGISTER_IN.
//
// Only 4-byte signed integer fields (dbField::tpInt4) are supported.
#ifndef OSTREL_GIGABASE_CLASS_H
#define OSTREL_GIGABASE_CLASS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class dbDatabase;
namespace gigabase_internal {
struct TableState;
class Store;
}

typedef uint32_t oid_t;

// Stored field type codes (the `type` of a stored field descriptor).
struct dbField {
  enum FieldTypes {
    tpBool = 0,
    tpInt1 = 1,
    tpInt2 = 2,
    tpInt4 = 3,
    tpInt8 = 4,
    tpReal4 = 5,
    tpReal8 = 6,
    tpString = 7,
    tpReference = 8,
    tpArray = 9,
    tpStructure = 19,
    tpRawBinary = 20,
    tpUnknown = 24
  };
};

// Marker given in place of a database: the table belongs to no particular
// database, each opened database works on its own copy.
#define DETACHED_TABLE (reinterpret_cast<dbDatabase*>(-1))

// One field of a record class. Descriptors made by FIELD() are chained with
// the comma operator into a circular list, in declaration order.
class dbFieldDescriptor {
 public:
  // `name`: column name; `offs`: offset of the field in the application
  // record; `size`: its size in bytes; `indexType`: 0 (no index; others are
  // not supported); `inverse` and `components` must be null.
  dbFieldDescriptor(const char* name, size_t offs, size_t size, int indexType,
                    const char* inverse = nullptr, dbFieldDescriptor* components = nullptr);

  // Appends the list that starts with `field` to the list of this
  // descriptor; returns this descriptor (the head).
  dbFieldDescriptor& operator,(dbFieldDescriptor& field);

  const char* getName() const { return name.c_str(); }
  dbFieldDescriptor* getNext() const { return next; }

  std::string name;
  size_t appOffs;        // offset in the application record
  size_t appSize;        // size in the application record
  size_t dbsOffs = 0;    // offset in a stored row as this library lays it out (row header counted)
  size_t dbsSize;        // size in a stored row
  int type = dbField::tpUnknown;     // stored type
  int appType = dbField::tpUnknown;  // application type
  int indexType;
  dbFieldDescriptor* next;  // circular list in declaration order
  dbFieldDescriptor* prev;
};

// Sets the types of a descriptor from the C++ type of its field (only
// int32_t is supported: other types do not compile). Returns `fd`.
dbFieldDescriptor* dbDescribeField(dbFieldDescriptor* fd, int32_t*);

// A table: its name, the size of the application record, and its fields.
class dbTableDescriptor {
 public:
  // Builds the description by calling `func` for the field list.
  typedef dbFieldDescriptor* (*describeFunc)();

  // `db`: DETACHED_TABLE (or null) for a process-wide registration that
  // every opened database copies; `original`: the descriptor this one is a
  // copy of (null for a registration). Registrations join a process-wide
  // list that dbDatabase::open reads; copies do not.
  dbTableDescriptor(const char* tableName, dbDatabase* db, size_t objSize, describeFunc func,
                    dbTableDescriptor* original = nullptr);
  ~dbTableDescriptor();
  dbTableDescriptor(const dbTableDescriptor&) = delete;
  dbTableDescriptor& operator=(const dbTableDescriptor&) = delete;

  const char* getName() const { return name_.c_str(); }
  // The database this copy belongs to; DETACHED_TABLE or null for a registration.
  dbDatabase* getDatabase() const { return db_; }
  // The registration this is a copy of, or null.
  dbTableDescriptor* getOriginal() const { return cloneOf_; }
  size_t size() const { return appSize_; }
  // Fields in declaration order.
  const std::vector<dbFieldDescriptor*>& getFields() const { return columns_; }
  // The field with exactly this name, or null.
  dbFieldDescriptor* findField(const char* name) const;
  // Size of a stored row as this library lays it out (row header counted).
  size_t getFixedSize() const { return fixedSize_; }

  // First registration of the process-wide list, and the next one.
  static dbTableDescriptor* getFirstRegistered() { return chain_; }
  dbTableDescriptor* getNextRegistered() const { return nextRegistered_; }

 private:
  friend class dbDatabase;
  friend class dbAnyCursor;
  friend class gigabase_internal::Store;

  // A copy of this table bound to `db`.
  dbTableDescriptor* clone(dbDatabase* db);

  std::string name_;
  dbDatabase* db_;
  dbTableDescriptor* cloneOf_;
  size_t appSize_;
  size_t fixedSize_ = 0;
  describeFunc describe_;
  dbFieldDescriptor* fieldList_ = nullptr;
  std::vector<dbFieldDescriptor*> columns_;
  dbTableDescriptor* nextRegistered_ = nullptr;
  dbTableDescriptor* nextDbTable_ = nullptr;              // tables of one database
  gigabase_internal::TableState* state_ = nullptr;       // set while bound to an open database

  static dbTableDescriptor* chain_;
};

// A field of the class being described (use inside TYPE_DESCRIPTOR).
#define FIELD(x)                                                                    \
  (*::dbDescribeField(new dbFieldDescriptor(#x, offsetof(dbSelf, x), sizeof(dbSelf::x), 0), \
                      static_cast<decltype(dbSelf::x)*>(nullptr)))

// Inside the class body: declares the static field description and the
// static table descriptor of the class `T`.
#define TYPE_DESCRIPTOR(T, fields)                                   \
  static dbFieldDescriptor* dbDescribeComponents(dbFieldDescriptor*) { \
    typedef T dbSelf;                                                  \
    return &fields;                                                    \
  }                                                                    \
  static dbTableDescriptor dbDescriptor

// At namespace scope in one source file: defines the table descriptor of
// class `table` (table name = class name) for `database`.
#define REGISTER_IN(table, database)                                                      \
  dbTableDescriptor* dbGetTableDescriptor(table*) { return &table::dbDescriptor; }        \
  static dbFieldDescriptor* dbDescribeComponentsOf##table() {                             \
    return table::dbDescribeComponents(nullptr);                                          \
  }                                                                                       \
  dbTableDescriptor table::dbDescriptor(#table, database, sizeof(table),                  \
                                        &dbDescribeComponentsOf##table, nullptr)
#define REGISTER(table) REGISTER_IN(table, nullptr)
#define REGISTER_UNASSIGNED(table) REGISTER_IN(table, DETACHED_TABLE)

#endif
