// Memory for the large buffers that grow with the input. Freshly touched memory costs a
// page fault per 4 KiB page; large blocks advised for transparent huge pages fault in 2 MiB
// at a time instead, which makes first touch many times faster. Small blocks, and every block
// on platforms without the advice, come from the ordinary heap.
#pragma once

#include <atomic>
#include <cstddef>

namespace data_etl_engine::detail {

void* allocate_large(std::size_t bytes);
void deallocate_large(void* block, std::size_t bytes) noexcept;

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
