#include "data_etl_engine/detail/large_blocks.hpp"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "detail/huge_pages.hpp"

// Under AddressSanitizer every block comes from the ordinary heap, which it watches: a view
// read after its buffer is gone is then a use after free it names, where a mapping of our own
// would be an unknown address, or still readable.
#if defined(__SANITIZE_ADDRESS__)
#define DATA_ETL_ENGINE_MAPS_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DATA_ETL_ENGINE_MAPS_BLOCKS 0
#endif
#endif
#if !defined(DATA_ETL_ENGINE_MAPS_BLOCKS) && defined(__linux__)
#define DATA_ETL_ENGINE_MAPS_BLOCKS 1
#endif
#if !defined(DATA_ETL_ENGINE_MAPS_BLOCKS)
#define DATA_ETL_ENGINE_MAPS_BLOCKS 0
#endif

#if DATA_ETL_ENGINE_MAPS_BLOCKS
#include <sys/mman.h>
#endif

namespace data_etl_engine {

#if DATA_ETL_ENGINE_MAPS_BLOCKS
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Below this a block is not worth a mapping of its own.
constexpr std::size_t MAPPED_FROM = std::size_t{4} << 20;

std::size_t round_up(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

}  // namespace

void* allocate_large(std::size_t bytes) {
  if (bytes < MAPPED_FROM) return ::operator new(bytes);
  // Rounding up, and the extra page below, must not wrap around to a small mapping.
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX) - 2 * HUGE_PAGE) throw std::bad_alloc();
  // Map one huge page more than needed, then cut the ends so the block starts on a huge-page
  // boundary: only aligned 2 MiB ranges can be backed by huge pages.
  const std::size_t size = round_up(bytes);
  void* mapped =
      mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
  const std::size_t head = aligned - start;
  if (head != 0) munmap(mapped, head);
  // head < HUGE_PAGE, so there is always a tail past the block to give back.
  munmap(reinterpret_cast<void*>(aligned + size), HUGE_PAGE - head);
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void deallocate_large(void* block, std::size_t bytes) noexcept {
  if (bytes < MAPPED_FROM) {
    ::operator delete(block);
  } else {
    munmap(block, round_up(bytes));
  }
}

#else

// No size past PTRDIFF_MAX can be allocated: refused here, as the mapping refuses it, so that a
// sanitizer's allocator, which aborts on such a size, never sees one.
void* allocate_large(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  return ::operator new(bytes);
}
void deallocate_large(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

}  // namespace data_etl_engine

namespace data_etl_engine::detail {

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if DATA_ETL_ENGINE_MAPS_BLOCKS
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = (start + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
  const std::uintptr_t to = (start + bytes) & ~std::uintptr_t{HUGE_PAGE - 1};
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

SharedBlock::SharedBlock(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX) - sizeof(Header)) {
    throw std::length_error("SharedBlock: too large");
  }
  const std::size_t whole = sizeof(Header) + bytes;
  header_ = new (allocate_large(whole)) Header{1, whole};
}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : header_(std::exchange(other.header_, nullptr)) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    let_go(header_);
    header_ = std::exchange(other.header_, nullptr);
  }
  return *this;
}

SharedBlock::Header* SharedBlock::hold(const SharedBlock& block) noexcept {
  block.header_->holders.fetch_add(1, std::memory_order_relaxed);
  return block.header_;
}

void SharedBlock::let_go(Header* header) noexcept {
  if (header == nullptr) return;
  // The last holder must see every write the others made to their parts before it frees them.
  if (header->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t whole = header->bytes;
  header->~Header();
  deallocate_large(header, whole);
}

}  // namespace data_etl_engine::detail
