// Memory for blocks that grow with the input: large ones are mapped and advised for
// transparent huge pages where the system offers them (first touch many times faster than 4 KiB
// pages), small ones and every one elsewhere come from the ordinary heap. The library's buffers
// take their memory here, and LargeAllocator gives it to a standard container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "data_etl_engine/export.hpp"

namespace data_etl_engine {

// A block of `bytes` bytes, aligned for any type of alignment up to 16; std::bad_alloc when
// there is none to be had. Give it back with deallocate_large and the same size.
[[nodiscard]] DATA_ETL_ENGINE_API void* allocate_large(std::size_t bytes);
DATA_ETL_ENGINE_API void deallocate_large(void* block, std::size_t bytes) noexcept;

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
