// A growable array of trivially copyable values for the buffers that grow with the input
// (text bytes, offsets, hash-table arenas). Unlike std::vector it leaves new elements
// uninitialised, so a buffer that is filled right after is written once, not twice, and it
// takes its memory from allocate_large, which backs large blocks with huge pages where the
// system offers them. A buffer may instead adopt a part of a SharedBlock, which it then owns
// alone while the block's memory is shared; it leaves the block when it grows past that part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "data_etl_engine/detail/large_blocks.hpp"
#include "data_etl_engine/export.hpp"

namespace data_etl_engine::detail {

template <typename T>
class LargeBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeBuffer() = default;
  // Adopts `capacity` elements at `data`, a part of `block` that no other buffer uses, of which
  // the first `size` are the contents.
  LargeBuffer(const SharedBlock& block, T* data, std::size_t size, std::size_t capacity) noexcept
      : data_(data), size_(size), capacity_(capacity), block_(SharedBlock::hold(block)) {}
  LargeBuffer(const LargeBuffer& other) { assign(other); }
  LargeBuffer& operator=(const LargeBuffer& other) {
    if (this != &other) {
      size_ = 0;
      assign(other);
    }
    return *this;
  }
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        block_(std::exchange(other.block_, nullptr)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~LargeBuffer() { release(); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t index) noexcept { return data_[index]; }
  const T& operator[](std::size_t index) const noexcept { return data_[index]; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  // The most elements a buffer can hold, as std::vector counts them: their bytes must fit in
  // a signed pointer difference.
  static constexpr std::size_t max_size() noexcept {
    return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);
  }

  // Every size below is checked before it is multiplied or added to, so a count that comes
  // from the input can never wrap around into a small block: std::length_error instead.
  void reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
  }
  // Elements past the old size are left uninitialised.
  void resize(std::size_t count) {
    reserve(count);
    size_ = count;
  }
  // Room for `count` more elements at the end, uninitialised; the buffer grows by them.
  T* extend(std::size_t count) {
    if (count > capacity_ - size_) grow(checked_sum(size_, count));
    T* const at = data_ + size_;
    size_ += count;
    return at;
  }
  void push_back(T value) { *extend(1) = value; }

  // This buffer's memory as an empty buffer of `U`, with room for as many as fit in it; this
  // buffer is left empty. A call that is done with one buffer can so write the next into memory
  // it has already touched instead of fresh memory, which costs a fault per page. A buffer whose
  // memory is part of a shared block keeps it, and the new buffer starts without memory.
  template <typename U>
  LargeBuffer<U> reuse_as() && noexcept {
    static_assert(sizeof(T) % sizeof(U) == 0 && alignof(U) <= alignof(T),
                  "the memory must hold a whole number of U, each aligned");
    LargeBuffer<U> other;
    if (block_ != nullptr) return other;
    other.data_ = reinterpret_cast<U*>(std::exchange(data_, nullptr));
    other.capacity_ = std::exchange(capacity_, 0) * (sizeof(T) / sizeof(U));
    size_ = 0;
    return other;
  }

  bool operator==(const LargeBuffer& other) const noexcept {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(T)) == 0);
  }

 private:
  template <typename>
  friend class LargeBuffer;

  // `size` + `more` elements, or std::length_error when that is more than a buffer can hold.
  static std::size_t checked_sum(std::size_t size, std::size_t more) {
    if (more > max_size() - size) throw std::length_error("LargeBuffer: too many elements");
    return size + more;
  }

  __attribute__((noinline)) void grow(std::size_t at_least) {
    const std::size_t doubled = capacity_ < max_size() / 2 ? 2 * capacity_ : max_size();
    reallocate(std::max({at_least, doubled, std::size_t{16}}));
  }

  void reallocate(std::size_t count) {
    if (count > max_size()) throw std::length_error("LargeBuffer: too many elements");
    T* const fresh = static_cast<T*>(allocate_large(count * sizeof(T)));
    if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(T));
    release();
    data_ = fresh;
    capacity_ = count;
  }

  void assign(const LargeBuffer& other) {
    reserve(other.size_);
    if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }

  void release() noexcept {
    if (block_ != nullptr) {
      SharedBlock::let_go(std::exchange(block_, nullptr));
    } else if (data_ != nullptr) {
      deallocate_large(data_, capacity_ * sizeof(T));
    }
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  SharedBlock::Header* block_ = nullptr;  // the block data_ is a part of; null: data_ is ours
};

}  // namespace data_etl_engine::detail
