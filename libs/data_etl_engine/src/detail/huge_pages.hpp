// Huge pages for memory the library did not map itself, as a standard vector's buffer.
#pragma once

#include <cstddef>

namespace data_etl_engine::detail {

// Asks that the whole 2 MiB pages inside [block, block + bytes) be backed by huge pages when
// first touched, where the system offers them: a buffer of hundreds of MiB then faults in a few
// hundred times rather than some hundred thousand. Advice only: nothing changes for the bytes,
// and where it is not taken nothing happens.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

}  // namespace data_etl_engine::detail
