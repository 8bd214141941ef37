// Internal: where a cursor's records come from, and a source that produces
// them on a thread of its own, a few blocks ahead of the cursor, so that
// sorting and merging overlap with the application's work on each record.
#ifndef OSTREL_GIGABASE_RECORD_SOURCE_H
#define OSTREL_GIGABASE_RECORD_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gigabase_internal {

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Copies the next record to `app`; false after the last. Throws
  // dbException on damage or I/O errors.
  virtual bool next(uint8_t* app) = 0;
};

// Runs `inner` on a thread of its own, a few blocks of records ahead of the
// returned source, whose next() hands out the records of `inner` in its
// order; an exception of `inner` is raised there after the records that
// came before it. Destroying the returned source stops and joins the
// thread, then destroys `inner`. `inner` must not share mutable state with
// what the caller does meanwhile: the database it reads must not change
// while it runs. When no thread can be started, `inner` itself is returned.
std::unique_ptr<RecordSource> readAhead(std::unique_ptr<RecordSource> inner, size_t recordSize);

}  // namespace gigabase_internal

#endif
