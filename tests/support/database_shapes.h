// Copies of a sound database file (32-bit offsets, one table iptraffic_raw
// with a field dOctets and at least two rows), each changed in one way:
// damaged in what the reader follows, or sound but impossible to read. The
// places of its structures are found through its header, so the file may be
// laid out by any writer.
#ifndef OSTREL_TESTS_DATABASE_SHAPES_H
#define OSTREL_TESTS_DATABASE_SHAPES_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct DatabaseShape {
  const char* what;
  std::string bytes;
  // Damage that opening the file meets (not only reading its rows).
  bool foundAtOpen = true;
};

namespace database_shapes_detail {

inline uint32_t get32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) throw std::logic_error("not a database of the expected layout");
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

inline void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// The places that the shapes change.
struct Layout {
  size_t root;        // the root a clean file is read through
  uint32_t size;      // its allocated size
  uint32_t index;     // the object index it uses
  uint32_t indexUsed;
  size_t handleOf(uint32_t oid) const { return index + 4 * size_t(oid); }
  uint32_t descriptorOid, descriptor, firstRow, lastRow;
};

inline Layout layoutOf(const std::string& b) {
  Layout l;
  l.root = 12 + 32 * (1 - get32(b, 0));
  l.size = get32(b, l.root);
  l.index = get32(b, l.root + 4);
  l.indexUsed = get32(b, l.root + 20);
  const uint32_t metatable = get32(b, l.handleOf(1)) & ~7u;
  l.descriptorOid = get32(b, metatable + 40);  // the metatable's first row
  l.descriptor = get32(b, l.handleOf(l.descriptorOid)) & ~7u;
  l.firstRow = get32(b, l.descriptor + 40);
  l.lastRow = get32(b, l.descriptor + 44);
  return l;
}

// `clean` with its first `from` in the table descriptor replaced by `to`.
inline std::string renamed(const std::string& clean, const Layout& l, const std::string& from,
                           const std::string& to) {
  std::string b = clean;
  const size_t at = b.find(from + '\0', l.descriptor);
  if (at == std::string::npos || at > l.descriptor + get32(b, l.descriptor)) {
    throw std::logic_error("no " + from + " in the table descriptor");
  }
  b.replace(at, to.size(), to);
  return b;
}

}  // namespace database_shapes_detail

// Damage that the store finds when it opens the file (or, for the first
// and last row of the table, when it reads the rows): the file passed the
// header checks, but what the reader follows lies outside the file or is
// impossible.
inline std::vector<DatabaseShape> damagedDatabases(const std::string& clean) {
  using namespace database_shapes_detail;
  const Layout l = layoutOf(clean);
  const uint32_t outside = (l.size + 8191) / 8192 * 8192 + 8192;
  auto changed = [&](size_t at, uint32_t value) {
    std::string b = clean;
    put32(b, at, value);
    return b;
  };
  std::string secondPageZeroed = clean;
  secondPageZeroed.replace(8192, 8192, std::string(8192, '\0'));
  if (l.descriptor <= l.handleOf(l.indexUsed)) throw std::logic_error("the descriptor lies before the index");
  return {
      {"second page zeroed", secondPageZeroed},
      {"index entry of the metatable outside the file", changed(l.handleOf(1), outside)},
      {"index entry of the table descriptor outside the file", changed(l.handleOf(l.descriptorOid), outside)},
      {"first row of the descriptor outside the file", changed(l.handleOf(l.firstRow), outside), false},
      {"last row of the descriptor outside the file", changed(l.handleOf(l.lastRow), outside), false},
      {"metatable of an impossible size", changed(get32(clean, l.handleOf(1)) & ~7u, 3)},
      {"descriptor counting more rows than objects", changed(l.descriptor + 32, 0x7FFFFFFF)},
      {"root in use invalid", changed(l.root + 16, get32(clean, l.root + 16) + 2048)},
      {"object index not aligned to a page", changed(l.root + 4, l.index + 64)},
      {"cut inside the object index", clean.substr(0, l.handleOf(l.indexUsed) - 4)},
      {"cut inside the table descriptor", clean.substr(0, l.descriptor + 20)},
  };
}

// Files that are not damaged but cannot be read: refused at open.
inline std::vector<DatabaseShape> unreadableDatabases(const std::string& clean) {
  using namespace database_shapes_detail;
  const Layout l = layoutOf(clean);
  std::string uninitialised = clean, dirty = clean;
  put32(uninitialised, 8, 0);
  put32(dirty, 4, 1);
  return {
      {"not a database", "this is not a database\n"},
      {"empty", ""},
      {"too short for a header", clean.substr(0, 4096)},
      {"uninitialised", uninitialised},
      {"dirty", dirty},
      {"table missing", renamed(clean, l, "iptraffic_raw", "iptraffic_rax")},
      {"field missing", renamed(clean, l, "dOctets", "dOctetz")},
  };
}

}  // namespace testing_support

#endif
