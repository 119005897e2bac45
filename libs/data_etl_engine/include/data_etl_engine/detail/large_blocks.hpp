// Memory for blocks that grow with the input: large ones are mapped and advised for
// transparent huge pages where the system offers them (first touch many times faster than 4 KiB
// pages), and a few freed ones are kept for the next call (large_allocator.hpp says how many and
// for how long); small ones and every one elsewhere come from the ordinary heap. The library's
// buffers take their memory here; large_allocator.hpp gives it to a standard container.
#pragma once

#include <atomic>
#include <cstddef>

#include "data_etl_engine/export.hpp"

namespace data_etl_engine {

// A block of `bytes` bytes, aligned for any type of alignment up to 16; std::bad_alloc when
// there is none to be had. Give it back with deallocate_large and the same size.
[[nodiscard]] DATA_ETL_ENGINE_API void* allocate_large(std::size_t bytes);
DATA_ETL_ENGINE_API void deallocate_large(void* block, std::size_t bytes) noexcept;

}  // namespace data_etl_engine

namespace data_etl_engine::detail {

using data_etl_engine::allocate_large;
using data_etl_engine::deallocate_large;

// One allocation that several buffers each own a part of, as the columns of one batch laid out
// side by side: thousands of small buffers fault in 4 KiB pages one by one, where one block
// faults in huge pages. Each part belongs to one buffer alone; the block is given back when its
// last holder lets go, a holder being this handle or a buffer that adopted a part of it.
class SharedBlock {
 public:
  // Kept in front of the block's bytes, at the start of an allocation; its size keeps them
  // as aligned as the allocation.
  struct alignas(16) Header {
    std::atomic<std::size_t> holders;
    std::size_t bytes;  // of the whole allocation, this header included
  };
  static_assert(sizeof(Header) == 16 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);

  SharedBlock() = default;
  // A block of `bytes` bytes, aligned for any type of alignment up to 16; std::length_error
  // when no block can be that large.
  explicit SharedBlock(std::size_t bytes);
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  ~SharedBlock() { let_go(header_); }

  [[nodiscard]] char* data() const noexcept {
    return header_ == nullptr ? nullptr : reinterpret_cast<char*>(header_ + 1);
  }

  // A buffer that adopts a part becomes a holder, and lets go of the block when it is done
  // with that part (null: nothing to let go of).
  [[nodiscard]] static Header* hold(const SharedBlock& block) noexcept;
  static void let_go(Header* header) noexcept;

 private:
  Header* header_ = nullptr;
};

}  // namespace data_etl_engine::detail
