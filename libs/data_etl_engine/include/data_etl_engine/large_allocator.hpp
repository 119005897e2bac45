// The library's memory for blocks that grow with the input (allocate_large, huge pages where the
// system offers them), for a standard container: LargeAllocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "data_etl_engine/detail/large_blocks.hpp"

namespace data_etl_engine {

// The same memory for a standard container whose elements are not trivially copyable, such
// as the list of a batch's columns, which grows with the input's width.
template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
      throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    deallocate_large(block, count * sizeof(T));
  }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace data_etl_engine
