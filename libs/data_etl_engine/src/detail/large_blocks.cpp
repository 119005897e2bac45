#include "data_etl_engine/detail/large_blocks.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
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

// Freed blocks kept for the next call, so that it writes memory already faulted in rather than
// fresh pages (which on a machine that hands freed memory back to its host cost more than most
// engines' work). A kept block carries its size and the time it was freed in its first bytes,
// and sits in one of a few slots; a slot changes hands by an atomic exchange, so a block belongs
// to one thread at a time and no lock is taken. A block kept past KEPT_FOR is given back by the
// next call that allocates or frees a large block, or by release_kept_blocks().
constexpr std::size_t KEPT_SLOTS = 8;
constexpr std::size_t KEPT_MOST = std::size_t{1} << 30;  // bytes kept in all
constexpr std::int64_t KEPT_FOR = 1'000'000'000;         // nanoseconds

struct Kept {
  std::size_t size;       // of the mapping, a whole number of huge pages
  std::int64_t freed_at;  // steady_clock's nanoseconds
};

std::atomic<Kept*> kept_slots[KEPT_SLOTS];
std::atomic<std::size_t> kept_bytes{0};

std::int64_t now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Puts a block this thread holds in a free slot; false when none is.
bool keep(Kept* block) noexcept {
  for (std::atomic<Kept*>& slot : kept_slots) {
    Kept* expected = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(expected, block, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void unmap_kept(Kept* block) noexcept {
  const std::size_t size = block->size;
  kept_bytes.fetch_sub(size, std::memory_order_relaxed);
  munmap(block, size);
}

// Gives back the kept blocks freed before `before`.
void give_back(std::int64_t before) noexcept {
  for (std::atomic<Kept*>& slot : kept_slots) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    Kept* const block = slot.exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) continue;
    if (block->freed_at < before || !keep(block)) unmap_kept(block);
  }
}

// A kept block of at least `size` bytes and at most twice that, cut to `size`; null if none.
void* reuse(std::size_t size) noexcept {
  for (std::atomic<Kept*>& slot : kept_slots) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    Kept* const block = slot.exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) continue;
    const std::size_t held = block->size;
    if (held < size || held / 2 > size) {
      if (!keep(block)) unmap_kept(block);
      continue;
    }
    kept_bytes.fetch_sub(held, std::memory_order_relaxed);
    if (held > size) munmap(reinterpret_cast<char*>(block) + size, held - size);
    return block;
  }
  return nullptr;
}

}  // namespace

void release_kept_blocks() noexcept { give_back(std::numeric_limits<std::int64_t>::max()); }

void* allocate_large(std::size_t bytes) {
  if (bytes < MAPPED_FROM) return ::operator new(bytes);
  // Rounding up, and the extra page below, must not wrap around to a small mapping.
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX) - 2 * HUGE_PAGE) throw std::bad_alloc();
  const std::size_t size = round_up(bytes);
  give_back(now() - KEPT_FOR);
  if (void* const block = reuse(size)) return block;
  // Map one huge page more than needed, then cut the ends so the block starts on a huge-page
  // boundary: only aligned 2 MiB ranges can be backed by huge pages.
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
    return;
  }
  const std::size_t size = round_up(bytes);
  const std::int64_t freed_at = now();
  give_back(freed_at - KEPT_FOR);
  if (kept_bytes.fetch_add(size, std::memory_order_relaxed) + size <= KEPT_MOST) {
    Kept* const kept = new (block) Kept{size, freed_at};
    if (keep(kept)) return;
  }
  kept_bytes.fetch_sub(size, std::memory_order_relaxed);
  munmap(block, size);
}

#else

// No size past PTRDIFF_MAX can be allocated: refused here, as the mapping refuses it, so that a
// sanitizer's allocator, which aborts on such a size, never sees one.
void* allocate_large(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  return ::operator new(bytes);
}
void deallocate_large(void* block, std::size_t) noexcept { ::operator delete(block); }
void release_kept_blocks() noexcept {}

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
