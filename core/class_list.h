// A list of traffic-class numbers from the configuration file, kept as the
// ranges it was written with, so that "0-2147483647" costs one entry rather
// than billions.
#ifndef OSTREL_CORE_CLASS_LIST_H
#define OSTREL_CORE_CLASS_LIST_H

#include <cstdint>
#include <vector>

class ClassList {
 public:
  struct Range {
    int32_t first;
    int32_t last;  // inclusive, first <= last
    bool operator==(const Range& other) const { return first == other.first && last == other.last; }
  };

  void clear() { ranges_.clear(); }
  bool empty() const { return ranges_.empty(); }
  // Appends the numbers first..last; nothing when first > last.
  void appendRange(int32_t first, int32_t last) {
    if (first <= last) ranges_.push_back(Range{first, last});
  }
  void append(int32_t number) { ranges_.push_back(Range{number, number}); }

  bool contains(int32_t number) const {
    for (const Range& r : ranges_) {
      if (number >= r.first && number <= r.last) return true;
    }
    return false;
  }

  // The ranges in the order they were appended; duplicates stay.
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

#endif
