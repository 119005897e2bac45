// Tests of the eight bytes of a 64-bit word at once, for the portable kernel and for short
// searches where setting up a vector costs more than it saves. Each test gives the high bit of
// every byte that passes, and of no other: the arithmetic is kept below each byte's high bit,
// so nothing carries from one byte into the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data_etl_engine/export.hpp"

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

// Digits, eight at a time, the first in the lowest byte.
inline constexpr std::uint64_t ZERO_DIGITS = 0x3030303030303030ULL;

// Whether the eight bytes of `word` are all digits: each byte's high nibble is 3, and adding 6
// to its low one carries into that nibble only past 9.
inline bool eight_digits(std::uint64_t word) noexcept {
  constexpr std::uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ULL;
  return (word & HIGH_NIBBLES) == ZERO_DIGITS &&
         ((word + 0x0606060606060606ULL) & HIGH_NIBBLES) == ZERO_DIGITS;
}

// The high bit of each byte of `word` that is not a digit, and maybe of bytes above the lowest
// such byte (a carry may spill into them): so its lowest set bit marks the first byte that is
// not a digit.
inline std::uint64_t non_digits(std::uint64_t word) noexcept {
  const std::uint64_t offset = word ^ ZERO_DIGITS;  // a digit's byte becomes 0 to 9
  return (offset | (offset + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL;
}

inline constexpr std::uint64_t POWERS_OF_TEN[8] = {1,      10,      100,       1000,
                                                   10'000, 100'000, 1'000'000, 10'000'000};

// The first `digits` (0 to 8) digits of `word` moved to its top with zero digits under them, so
// that value_of_eight_digits reads them as a number of that many digits, with no loop whose exit
// depends on their count. Each shift is split in two so that none is by 64.
inline std::uint64_t digits_to_top(std::uint64_t word, std::size_t digits) noexcept {
  const std::size_t half = 32 - 4 * digits;
  return ((word << half) << half) | ((ZERO_DIGITS >> (4 * digits)) >> (4 * digits));
}

// The number of set bits, in plain arithmetic: the x86-64 baseline has no instruction for it, and
// std::popcount would be a call into the compiler's runtime.
inline unsigned count_bits(std::uint64_t bits) noexcept {
  bits -= bits >> 1 & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + (bits >> 2 & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((bits * 0x0101010101010101ULL) >> 56);
}

// The value of eight digits, the first in the lowest byte: pairs, then fours, then the whole,
// each step one multiply.
inline std::uint64_t value_of_eight_digits(std::uint64_t word) noexcept {
  word -= 0x3030303030303030ULL;
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFULL;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFULL;
  return (word * 10000 + (word >> 32)) & 0xFFFFFFFFULL;
}

}  // namespace data_etl_engine::detail
