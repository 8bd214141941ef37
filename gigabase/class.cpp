/*
 * Describes record types for storage. The comma operator links field descriptors into a ring, and
 * a table descriptor walks that ring once to take its columns in declaration order and give each a
 * stored offset. Descriptors that are not clones are kept in one chain, from which the destructor
 * unlinks them.
 */
#include "class.h"

#include <cstring>

dbTableDescriptor* dbTableDescriptor::chain_ = nullptr;

dbFieldDescriptor::dbFieldDescriptor(const char* fieldName, size_t offs, size_t size, int index,
                                     const char* /*inverse*/, dbFieldDescriptor* /*components*/)
    : name(fieldName),
      appOffs(offs),
      appSize(size),
      dbsSize(size),
      indexType(index),
      next(this),
      prev(this) {}

dbFieldDescriptor& dbFieldDescriptor::operator,(dbFieldDescriptor& field) {
  // Splices the ring of `field` after the ring of this field: for rings a-b and c-d the result is
  // a-b-c-d, and returning *this keeps a at the head.
  dbFieldDescriptor* tail = field.prev;
  tail->next = this;
  prev->next = &field;
  field.prev = prev;
  prev = tail;
  return *this;
}

dbFieldDescriptor* dbDescribeField(dbFieldDescriptor* fd, int32_t*) {
  fd->type = dbField::tpInt4;
  fd->appType = dbField::tpInt4;
  return fd;
}

dbTableDescriptor::dbTableDescriptor(const char* tableName, dbDatabase* db, size_t objSize,
                                     describeFunc func, dbTableDescriptor* original)
    : name_(tableName), db_(db), cloneOf_(original), appSize_(objSize), describe_(func) {
  fieldList_ = func != nullptr ? func() : nullptr;
  if (fieldList_ != nullptr) {
    dbFieldDescriptor* fd = fieldList_;
    do {
      columns_.push_back(fd);
      fd = fd->next;
    } while (fd != fieldList_);
  }
  // Stored layout: declaration order, each field aligned to its size, after
  // the 12-byte row header (GigaBASE's layout for scalar fields).
  size_t offset = 12;
  // For example, an int32_t field lands at 12 and the next at 16, while an 8-byte field right
  // after the header rounds up from 12 to 16.
  for (dbFieldDescriptor* fd : columns_) {
    size_t align = fd->dbsSize == 0 ? 1 : fd->dbsSize;
    offset = (offset + align - 1) / align * align;
    fd->dbsOffs = offset;
    offset += fd->dbsSize;
  }
  fixedSize_ = offset;
  if (original == nullptr) {
    nextRegistered_ = chain_;
    chain_ = this;
  }
}

dbTableDescriptor::~dbTableDescriptor() {
  if (cloneOf_ == nullptr) {
    // Walking pointers to the links makes removing the head the same step as removing any later
    // entry.
    for (dbTableDescriptor** p = &chain_; *p != nullptr; p = &(*p)->nextRegistered_) {
      if (*p == this) {
        *p = nextRegistered_;
        break;
      }
    }
  }
  for (dbFieldDescriptor* fd : columns_) delete fd;
}

dbFieldDescriptor* dbTableDescriptor::findField(const char* fieldName) const {
  for (dbFieldDescriptor* fd : columns_) {
    if (std::strcmp(fd->name.c_str(), fieldName) == 0) return fd;
  }
  return nullptr;
}

dbTableDescriptor* dbTableDescriptor::clone(dbDatabase* db) {
  return new dbTableDescriptor(name_.c_str(), db, appSize_, describe_, this);
}
