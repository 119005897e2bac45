// Copies and compares of a few bytes without a call into the C library, whose fixed cost is
// larger than the work when the texts are a handful of bytes long, as most values are. Two
// overlapping words cover any length between one word and two, and nothing outside the
// range is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/export.hpp"

namespace data_etl_engine::detail {

// `size` is between one `Word` and two: the first and the last word cover it.
template <typename Word>
inline void copy_two_words(char* to, const char* from, std::size_t size) noexcept {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + size - sizeof tail, &tail, sizeof tail);
}

template <typename Word>
inline bool same_two_words(const char* a, const char* b, std::size_t size) noexcept {
  Word a_head, a_tail, b_head, b_tail;
  std::memcpy(&a_head, a, sizeof a_head);
  std::memcpy(&a_tail, a + size - sizeof a_tail, sizeof a_tail);
  std::memcpy(&b_head, b, sizeof b_head);
  std::memcpy(&b_tail, b + size - sizeof b_tail, sizeof b_tail);
  return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

inline void copy_bytes(char* to, const char* from, std::size_t size) noexcept {
  // Blocks of 16 and 32 bytes that the compiler copies with vector moves.
  struct Block16 {
    char bytes[16];
  };
  struct Block32 {
    char bytes[32];
  };
  if (size >= 8 && size <= 16) {
    copy_two_words<std::uint64_t>(to, from, size);
  } else if (size >= 4 && size < 8) {
    copy_two_words<std::uint32_t>(to, from, size);
  } else if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  } else if (size <= 32) {
    copy_two_words<Block16>(to, from, size);
  } else if (size <= 64) {
    copy_two_words<Block32>(to, from, size);
  } else {
    std::memcpy(to, from, size);
  }
}

// Texts this short are copied as one block of this many bytes where the destination has the
// room and the source has the bytes: one fixed copy instead of a choice among sizes.
inline constexpr std::size_t WHOLE_COPY = 16;

// Copies `size` bytes to `to`, which has room for WHOLE_COPY bytes at least; the source may be
// read up to `from_end`.
inline void copy_into_room(char* to, const char* from, std::size_t size,
                           const char* from_end) noexcept {
  if (size <= WHOLE_COPY && from_end - from >= static_cast<std::ptrdiff_t>(WHOLE_COPY)) {
    std::memcpy(to, from, WHOLE_COPY);
  } else {
    copy_bytes(to, from, size);
  }
}

inline bool same_bytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 8 && size <= 16) return same_two_words<std::uint64_t>(a, b, size);
  if (size >= 4 && size < 8) return same_two_words<std::uint32_t>(a, b, size);
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // Longer texts a word at a time, the last word overlapping the one before.
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i + 8 < size; i += 8) differ |= load_word(a + i) ^ load_word(b + i);
  return (differ | (load_word(a + size - 8) ^ load_word(b + size - 8))) == 0;
}

}  // namespace data_etl_engine::detail
