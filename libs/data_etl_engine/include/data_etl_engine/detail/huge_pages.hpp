// Memory for the large buffers that grow with the input. Freshly touched memory costs a
// page fault per 4 KiB page; large blocks advised for transparent huge pages fault in 2 MiB
// at a time instead, which makes first touch many times faster. Small blocks, and every block
// on platforms without the advice, come from the ordinary heap.
#pragma once

#include <cstddef>

namespace data_etl_engine::detail {

void* allocate_large(std::size_t bytes);
void deallocate_large(void* block, std::size_t bytes) noexcept;

}  // namespace data_etl_engine::detail
