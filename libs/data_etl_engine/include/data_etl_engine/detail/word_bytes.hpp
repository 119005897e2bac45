// Tests of the eight bytes of a 64-bit word at once, for the portable kernel and for short
// searches where setting up a vector costs more than it saves. Each test gives the high bit of
// every byte that passes, and of no other: the arithmetic is kept below each byte's high bit,
// so nothing carries from one byte into the next.
#pragma once

#include <cstdint>
#include <cstring>

namespace data_etl_engine::detail {

// The eight bytes at `at` as one word, in the machine's order (little-endian on every target),
// wherever they stand in memory.
inline std::uint64_t load_word(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline constexpr std::uint64_t BYTES_01 = 0x0101010101010101ULL;
inline constexpr std::uint64_t BYTES_7F = 0x7F7F7F7F7F7F7F7FULL;

// The bytes that are zero.
inline std::uint64_t zero_bytes(std::uint64_t word) noexcept {
  return ~(((word & BYTES_7F) + BYTES_7F) | word | BYTES_7F);
}

inline std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t byte) noexcept {
  return zero_bytes(word ^ (BYTES_01 * byte));
}

// The bytes below `limit`, which is at most 0x80: b & 0x7F plus 0x80 - limit stays below 0x80
// exactly when b < limit, given that b's own high bit is clear.
inline std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit) noexcept {
  return ~(((word & BYTES_7F) + BYTES_01 * (0x80U - limit)) | word) & ~BYTES_7F;
}

// The bytes 0x80 and above.
inline std::uint64_t high_bytes(std::uint64_t word) noexcept { return word & ~BYTES_7F; }

}  // namespace data_etl_engine::detail
