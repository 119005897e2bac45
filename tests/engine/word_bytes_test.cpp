#include "data_etl_engine/detail/word_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
