#include "data_etl_engine/detail/word_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "data_etl_engine/detail/copy_bytes.hpp"

namespace {

namespace detail = data_etl_engine::detail;

// The high bit of byte `place` when `passes`, nothing else.
std::uint64_t mark(bool passes, int place) {
  return passes ? std::uint64_t{0x80} << (8 * place) : 0;
}

// Every byte value at every place of a word, with neighbours that would carry into it if the
// arithmetic let them (0x00, 0x7F, 0x80 and 0xFF around it): each test marks exactly the
// bytes that pass it.
TEST(WordBytes, MarkExactlyTheBytesThatPass) {
  for (const int neighbour : {0x00, 0x7F, 0x80, 0xFF}) {
    for (int value = 0; value < 256; ++value) {
      for (int place = 0; place < 8; ++place) {
        unsigned char bytes[8];
        std::memset(bytes, neighbour, sizeof bytes);
        bytes[place] = static_cast<unsigned char>(value);
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        std::uint64_t zero = 0, equal = 0, below_space = 0, below_0x80 = 0, high = 0;
        for (int i = 0; i < 8; ++i) {
          zero |= mark(bytes[i] == 0, i);
          equal |= mark(bytes[i] == '"', i);
          below_space |= mark(bytes[i] < 0x21, i);
          below_0x80 |= mark(bytes[i] < 0x80, i);
          high |= mark(bytes[i] >= 0x80, i);
        }
        SCOPED_TRACE(testing::Message()
                     << "value " << value << " at " << place << " among " << int{neighbour});
        ASSERT_EQ(detail::zero_bytes(word), zero);
        ASSERT_EQ(detail::bytes_equal(word, '"'), equal);
        ASSERT_EQ(detail::bytes_below(word, 0x21), below_space);
        ASSERT_EQ(detail::bytes_below(word, 0x80), below_0x80);
        ASSERT_EQ(detail::high_bytes(word), high);
      }
    }
  }
}

// Every length up to past the longest short copy: the bytes arrive, in order, and nothing on
// either side of the destination is written; two copies of one length compare equal, and a
// change at either end, or in the middle, makes them differ.
TEST(CopyBytes, CopiesAndComparesEveryShortLengthExactly) {
  char source[160];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<char>(i * 7 + 1);
  for (std::size_t size = 0; size <= 130; ++size) {
    SCOPED_TRACE(size);
    char out[160 + 32];
    std::memset(out, '#', sizeof out);
    detail::copy_bytes(out + 16, source + 3, size);
    EXPECT_EQ(std::memcmp(out + 16, source + 3, size), 0);
    for (std::size_t i = 0; i < sizeof out; ++i) {
      if (i < 16 || i >= 16 + size) {
        ASSERT_EQ(out[i], '#') << "written at " << i;
      }
    }
    EXPECT_TRUE(detail::same_bytes(out + 16, source + 3, size));
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      if (size == 0) break;
      out[16 + at] ^= 1;
      EXPECT_FALSE(detail::same_bytes(out + 16, source + 3, size)) << "changed at " << at;
      out[16 + at] ^= 1;
    }
  }
}

}  // namespace
