// An allocator for the large buffers that grow with the input. Freshly touched memory costs a
// page fault per 4 KiB page; large blocks advised for transparent huge pages fault in 2 MiB
// at a time instead, which makes first touch many times faster. Small blocks, and every block
// on platforms without the advice, come from the ordinary heap.
#pragma once

#include <cstddef>

namespace data_etl_engine::detail {

void* allocate_large(std::size_t bytes);
void deallocate_large(void* block, std::size_t bytes) noexcept;

template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(allocate_large(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept {
    deallocate_large(block, count * sizeof(T));
  }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace data_etl_engine::detail
