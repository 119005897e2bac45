// An open-addressing index with linear probing over entries that live elsewhere, by position.
// Each slot holds a tag taken from the entry's hash above the entry's position plus one, so 0
// marks an empty slot, and a look-up reads a compact array and then, almost always, only the
// entry it wants: an entry is looked at only where its tag matches. Erasing shifts the slots
// behind the erased one back (no tombstones), so probes stay as short as if it had never been
// there. The owner chooses the bits of the hash that make the tag and the slot a probe starts
// at (its home), and how full the index may get.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "data_etl_engine/detail/large_buffer.hpp"

namespace data_etl_engine::detail {

template <unsigned TAG_BITS>
class SlotIndex {
 public:
  static_assert(TAG_BITS > 0 && TAG_BITS < 64);
  static constexpr unsigned POSITION_BITS = 64 - TAG_BITS;
  static constexpr std::uint64_t TAG_MASK = (std::uint64_t{1} << TAG_BITS) - 1;
  // Positions up to this one fit a slot.
  static constexpr std::size_t MOST_POSITIONS = (std::size_t{1} << POSITION_BITS) - 2;

  // Empties the index and gives it `capacity` slots, a power of two.
  void reset(std::size_t capacity) {
    slots_.resize(capacity);
    std::fill_n(slots_.data(), capacity, std::uint64_t{0});
    mask_ = capacity - 1;
  }

  [[nodiscard]] std::size_t capacity() const noexcept { return slots_.size(); }
  // The bits of a home slot.
  [[nodiscard]] std::size_t mask() const noexcept { return mask_; }

  // The slot that holds an entry whose tag is `tag` and for which same(position) holds, on the
  // probe from `home`; or the empty slot where that probe ends.
  template <typename Same>
  [[nodiscard]] std::size_t find(std::uint64_t tag, std::size_t home, Same&& same) const {
    std::size_t slot = home & mask_;
    for (std::uint64_t mark; (mark = slots_[slot]) != 0; slot = (slot + 1) & mask_) {
      if ((mark >> POSITION_BITS) == tag && same(position_of(mark))) break;
    }
    return slot;
  }

  // The first empty slot of the probe from `home`.
  [[nodiscard]] std::size_t free_slot(std::size_t home) const noexcept {
    std::size_t slot = home & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    return slot;
  }

  [[nodiscard]] bool holds(std::size_t slot) const noexcept { return slots_[slot] != 0; }
  // The entry's position and tag in a slot that holds one.
  [[nodiscard]] std::size_t position(std::size_t slot) const noexcept {
    return position_of(slots_[slot]);
  }
  [[nodiscard]] std::uint64_t tag(std::size_t slot) const noexcept {
    return slots_[slot] >> POSITION_BITS;
  }

  // Writes the positions of the entries held to `out`, which has room for capacity() of them,
  // in the order of their slots, and says how many. No branch depends on which slots hold one:
  // a branch on each would be guessed wrong at every few slots of an index some part full.
  std::size_t positions(std::size_t* out) const noexcept {
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      const std::uint64_t mark = slots_[slot];
      out[count] = position_of(mark);
      count += mark != 0 ? 1 : 0;
    }
    return count;
  }

  // Puts the entry at `position`, whose tag is `tag` (below 2^TAG_BITS), in an empty slot.
  void put(std::size_t slot, std::uint64_t tag, std::size_t position) noexcept {
    slots_[slot] = tag << POSITION_BITS | (static_cast<std::uint64_t>(position) + 1);
  }

  // Empties `slot`, which holds an entry. Every slot after it whose probe passed through it
  // moves back into the hole; home(slot) gives the home of the entry a slot holds.
  template <typename Home>
  void erase(std::size_t slot, Home&& home) {
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask_; slots_[next] != 0; next = (next + 1) & mask_) {
      if (((next - home(next)) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = 0;
  }

  // Asks the processor for the slot a probe from `home` starts at, so that a look-up made a
  // little later does not wait for memory.
  void prefetch(std::size_t home) const noexcept { __builtin_prefetch(&slots_[home & mask_]); }

 private:
  static std::size_t position_of(std::uint64_t mark) noexcept {
    return static_cast<std::size_t>((mark & ((std::uint64_t{1} << POSITION_BITS) - 1)) - 1);
  }

  LargeBuffer<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace data_etl_engine::detail
