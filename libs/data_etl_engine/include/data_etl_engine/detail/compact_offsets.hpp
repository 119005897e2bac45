// A growing sequence of non-decreasing 64-bit offsets stored in a narrow integer type. Only the
// low bits are kept per entry; the rare places where the high bits change are recorded apart,
// so text buffers past 4 GiB still work while the common case costs 4 bytes per offset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/export.hpp"

namespace data_etl_engine::detail {

template <typename Low>
class CompactOffsets {
  static constexpr int LOW_BITS = std::numeric_limits<Low>::digits;

 public:
  using Lows = LargeBuffer<Low>;

  CompactOffsets() = default;
  // Takes offsets that all fit in `Low` as they are.
  explicit CompactOffsets(Lows lows) noexcept : lows_(std::move(lows)) {}

  // Room for `count` more offsets; std::length_error when there can be no such room.
  void reserve(std::size_t count) {
    if (count > Lows::max_size() - lows_.size()) {
      throw std::length_error("CompactOffsets: too many offsets");
    }
    lows_.reserve(lows_.size() + count);
  }
  std::size_t size() const noexcept { return lows_.size(); }
  // Forgets every offset, keeping the room.
  void clear() noexcept {
    lows_.resize(0);
    carries_.clear();
    high_ = 0;
  }

  // `offset` must not be below the last offset pushed.
  void push_back(std::uint64_t offset) {
    if (const std::uint64_t high = offset >> LOW_BITS; high != high_) {
      carries_.push_back({lows_.size(), high});
      high_ = high;
    }
    lows_.push_back(static_cast<Low>(offset));
  }

  // Appends `other`'s offsets, each moved up by `shift`; none may then be below the last
  // offset here.
  // Room grows as push_back grows it, by doubling, so that appending run after run costs
  // linear time; reserve() first where the total is known.
  void append(const CompactOffsets& other, std::uint64_t shift = 0) {
    if (other.carries_.empty()) {
      append_low(other.lows_.data(), other.size(), shift);
      return;
    }
    for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i] + shift);
  }
  // Appends `count` offsets that each fit in `Low`, each moved up by `shift`, as append() does.
  void append_low(const Low* low, std::size_t count, std::uint64_t shift) {
    if (count == 0) return;
    if ((shift >> LOW_BITS) == high_ && ((low[count - 1] + shift) >> LOW_BITS) == high_) {
      // None crosses into other high bits: the low bits alone move, a loop with no branch.
      const auto low_shift = static_cast<Low>(shift);
      Low* const out = lows_.extend(count);
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Low>(low[i] + low_shift);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) push_back(low[i] + shift);
  }

  std::uint64_t operator[](std::size_t index) const noexcept {
    const std::uint64_t low = lows_[index];
    if (carries_.empty()) return low;
    const auto after =
        std::upper_bound(carries_.begin(), carries_.end(), index,
                         [](std::size_t i, const Carry& carry) { return i < carry.from; });
    const std::uint64_t high = after == carries_.begin() ? 0 : std::prev(after)->high;
    return (high << LOW_BITS) | low;
  }

  bool operator==(const CompactOffsets&) const = default;

 private:
  // From entry `from` on, the offsets have these high bits.
  struct Carry {
    std::size_t from;
    std::uint64_t high;
    bool operator==(const Carry&) const = default;
  };

  Lows lows_;
  std::vector<Carry> carries_;
  std::uint64_t high_ = 0;  // the high bits of the last offset pushed
};

}  // namespace data_etl_engine::detail
