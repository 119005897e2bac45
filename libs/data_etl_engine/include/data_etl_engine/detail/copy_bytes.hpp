// Copies and compares of a few bytes without a call into the C library, whose fixed cost is
// larger than the work when the texts are a handful of bytes long, as most values are. Two
// overlapping words cover any length between one word and two, and nothing outside the
// range is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace data_etl_engine::detail {

inline void copy_bytes(char* to, const char* from, std::size_t size) noexcept {
  if (size >= 8 && size <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, size);
  }
}

inline bool same_bytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 8 && size <= 16) {
    std::uint64_t a_head, a_tail, b_head, b_tail;
    std::memcpy(&a_head, a, 8);
    std::memcpy(&a_tail, a + size - 8, 8);
    std::memcpy(&b_head, b, 8);
    std::memcpy(&b_tail, b + size - 8, 8);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  if (size >= 4 && size < 8) {
    std::uint32_t a_head, a_tail, b_head, b_tail;
    std::memcpy(&a_head, a, 4);
    std::memcpy(&a_tail, a + size - 4, 4);
    std::memcpy(&b_head, b, 4);
    std::memcpy(&b_tail, b + size - 4, 4);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // Longer texts a word at a time, the last word overlapping the one before.
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  std::uint64_t x, y;
  std::memcpy(&x, a + size - 8, 8);
  std::memcpy(&y, b + size - 8, 8);
  return (differ | (x ^ y)) == 0;
}

}  // namespace data_etl_engine::detail
