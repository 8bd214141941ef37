// Internal: large scratch buffers recycled within the process. A report run
// opens, fills, sorts and reads several databases one after the other; each
// needs megabytes of buffers, and first touching fresh memory (a page fault
// per page) costs more than the work done in it. Buffers are handed out
// uncleared, and a released buffer is kept for the next request, up to a
// bound on the memory kept. Thread-safe.
#ifndef OSTREL_GIGABASE_BUFFER_POOL_H
#define OSTREL_GIGABASE_BUFFER_POOL_H

#include <cstddef>
#include <cstdint>

namespace gigabase_internal {

class PooledBuffer {
 public:
  PooledBuffer() = default;
  // At least `bytes` bytes, contents undefined. Throws std::bad_alloc.
  explicit PooledBuffer(size_t bytes) { reset(bytes); }
  ~PooledBuffer() { release(); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  PooledBuffer(PooledBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  PooledBuffer& operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // Replaces the buffer by one of at least `bytes` bytes (contents undefined).
  void reset(size_t bytes);
  // Gives the buffer back to the pool.
  void release();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace gigabase_internal

#endif
