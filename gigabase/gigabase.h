// Our embedded store: the part of the GigaBASE 3.x API and file format that
// the program uses. Include this one header.
//   class.h     record registration: dbFieldDescriptor, dbTableDescriptor, FIELD,
//               TYPE_DESCRIPTOR, REGISTER_UNASSIGNED
//   database.h  dbDatabase (open, insertRecord, commit, close, lookupTable)
//   cursor.h    dbCursor<T> (select, current record, next)
//   query.h     dbQuery ("" or "order by f [asc|desc], ...")
//   exception.h dbException
// File format: ../../shared/gigabase-format.md.
#ifndef OSTREL_GIGABASE_GIGABASE_H
#define OSTREL_GIGABASE_GIGABASE_H

#include "class.h"
#include "cursor.h"
#include "database.h"
#include "exception.h"
#include "query.h"

#endif
