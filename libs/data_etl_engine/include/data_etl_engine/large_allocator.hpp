// The library's memory for blocks that grow with the input (allocate_large, huge pages where the
// system offers them), for a standard container: LargeAllocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "data_etl_engine/detail/large_blocks.hpp"

namespace data_etl_engine {

// The one state the library keeps between calls: where large blocks are mapped (Linux), a block
// of 4 MiB or more that a call frees is kept, up to eight blocks and 1 GiB in all, for at most
// one second, and the next call that needs a block of its size (up to half as large) takes it
// instead of fresh memory, whose first touch costs more than most engines' work. A kept block
// that has lapsed is given back to the system by the next call that allocates or frees a large
// block; no timer or thread runs, and no lock is taken (each block changes hands by an atomic
// exchange). So after a call returns, up to 1 GiB may stay held, for at most a second if the
// library is used again, and until the next call or release_kept_blocks() otherwise.
// jemalloc and mimalloc keep freed pages too, but in their own arenas, giving them back by a
// decay over time (jemalloc's dirty_decay_ms of 10 s, mimalloc's purge_delay of 10 ms), from a
// background thread or on later calls; this keeps whole blocks, few and large, given back whole.
// Elsewhere (Windows, and builds under AddressSanitizer) nothing is kept.
// Gives every kept block back to the system at once. Safe from any thread at any time.
DATA_ETL_ENGINE_API void release_kept_blocks() noexcept;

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
