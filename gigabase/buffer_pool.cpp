#include "buffer_pool.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace gigabase_internal {

namespace {

constexpr size_t kGranule = 64u << 10;
// Buffers from this size on come from the platform's large-buffer memory:
// huge pages where there are such. Rounding up to whole ones may make a
// buffer take up to 2 MiB more memory than it uses; the few buffers alive
// at once keep that to some tens of MiB, well spent on fewer page faults.
constexpr size_t kLarge = 1u << 20;
// Memory kept for later requests; beyond it the oldest buffers are freed.
constexpr size_t kMaxKept = 64u << 20;

struct Pool {
  std::mutex mutex;
  std::vector<std::pair<uint8_t*, size_t>> kept;  // oldest first
  size_t keptBytes = 0;
};

// Never destroyed: buffers may be released during static destruction.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Frees a buffer as it was allocated: large ones are at least kLarge bytes,
// the others below.
void freeBuffer(uint8_t* data, size_t size) {
  if (size >= kLarge) {
    platform::releaseLargeBuffer(data, size);
  } else {
    ::operator delete(data);
  }
}

}  // namespace

void PooledBuffer::reset(size_t bytes) {
  release();
  if (bytes == 0) return;
  const size_t want = (bytes + kGranule - 1) / kGranule * kGranule;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // The smallest kept buffer that is large enough, if it is not so large
    // that a later, larger request would miss it.
    size_t best = p.kept.size();
    for (size_t i = 0; i < p.kept.size(); ++i) {
      size_t s = p.kept[i].second;
      if (s >= want && s <= 4 * want + (1u << 20) && (best == p.kept.size() || s < p.kept[best].second)) {
        best = i;
      }
    }
    if (best != p.kept.size()) {
      data_ = p.kept[best].first;
      size_ = p.kept[best].second;
      p.keptBytes -= size_;
      p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(best));
      return;
    }
    // Fresh memory replaces kept memory that did not fit, oldest first, so
    // that what is kept and what is in use together stay near the peak of
    // what was ever in use at once (the kept buffers of one stage must not
    // add to the buffers of the next).
    size_t freed = 0;
    while (freed < want && !p.kept.empty()) {
      freeBuffer(p.kept.front().first, p.kept.front().second);
      freed += p.kept.front().second;
      p.keptBytes -= p.kept.front().second;
      p.kept.erase(p.kept.begin());
    }
  }
  if (want >= kLarge) {
    data_ = static_cast<uint8_t*>(platform::allocateLargeBuffer(want));
    size_ = want;
    return;
  }
  data_ = static_cast<uint8_t*>(::operator new(want));
  size_ = want;
}

void PooledBuffer::release() {
  if (data_ == nullptr) return;
  uint8_t* data = data_;
  data_ = nullptr;
  try {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.kept.emplace_back(data, size_);
    p.keptBytes += size_;
    while (p.keptBytes > kMaxKept) {
      freeBuffer(p.kept.front().first, p.kept.front().second);
      p.keptBytes -= p.kept.front().second;
      p.kept.erase(p.kept.begin());
    }
  } catch (...) {
    freeBuffer(data, size_);  // could not be kept
  }
  size_ = 0;
}

}  // namespace gigabase_internal
