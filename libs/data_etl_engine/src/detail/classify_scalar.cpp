// The portable kernel: eight bytes at a time in a 64-bit word, for processors without SSE2.
#include "data_etl_engine/detail/word_bytes.hpp"
#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {
namespace {

// Bit k of the result is the high bit of byte k of `word`. Each byte's bit lands on its own
// place in the product, so nothing carries.
std::uint64_t gather_high_bits(std::uint64_t word) noexcept {
  // The factor has its set bits at 7, 14 and so on up to 56. After the mask, byte k's bit stands
  // at 8k, meets the factor's bit at 56 - 7k and lands at 56 + k, which the last shift brings down
  // to k. For byte 2: 16 + 42 = 58, and 58 - 56 = 2.
  return (((word >> 7) & BYTES_01) * 0x0102040810204080ULL) >> 56;
}

template <std::size_t COUNT, bool LOW_BYTES>
void classify(const char* data, std::size_t blocks, const Probe& probe,
              std::uint64_t* masks) noexcept {
  for (std::size_t b = 0; b < blocks; ++b, data += BLOCK, masks += MASKS_PER_BLOCK) {
    // The probed bytes' masks, then the high bytes', then the low bytes'. The two extra slots also
    // keep the array from having no elements when COUNT is 0.
    std::uint64_t found[COUNT + 2] = {};
    for (std::size_t w = 0; w < BLOCK / 8; ++w) {
      const std::uint64_t word = load_word(data + 8 * w);
      for (std::size_t k = 0; k < COUNT; ++k) {
        // Word w holds bytes 8w to 8w + 7 of the block, so byte 2 of word 3 becomes bit 2 + 24 =
        // 26.
        found[k] |= gather_high_bits(bytes_equal(word, probe.bytes[k])) << (8 * w);
      }
      found[COUNT] |= gather_high_bits(word) << (8 * w);
      if (LOW_BYTES) found[COUNT + 1] |= gather_high_bits(bytes_below(word, 0x21)) << (8 * w);
    }
    for (std::size_t k = 0; k < COUNT; ++k) masks[k] = found[k];
    // The slots of `found` are packed by COUNT, those of `masks` are fixed: with two probed bytes,
    // found[2] goes to masks[4], and masks[2] and masks[3] stay untouched.
    masks[HIGH] = found[COUNT];
    if (LOW_BYTES) masks[LOW] = found[COUNT + 1];
  }
}

__attribute__((always_inline)) inline std::uint64_t string_stops_of_block(
    const char* block) noexcept {
  std::uint64_t stops = 0;
  for (std::size_t w = 0; w < BLOCK / 8; ++w) {
    const std::uint64_t word = load_word(block + 8 * w);
    // The four tests are joined before gathering, so a word costs one multiplication instead of
    // four.
    const std::uint64_t marked = bytes_equal(word, '"') | bytes_equal(word, '\\') |
                                 bytes_below(word, 0x21) | high_bytes(word);
    stops |= gather_high_bits(marked) << (8 * w);
  }
  return stops;
}

}  // namespace

bool any_of_four_scalar(const char* data, std::size_t size, const FourBytes& bytes,
                        std::uint64_t* marks) noexcept {
  std::uint64_t seen = 0;  // every byte looked at, or'ed
  // mark_blocks takes the callable by value; `seen` is captured by reference so that what the copy
  // gathers is still here for the return value.
  mark_blocks(data, size, marks, [&bytes, &seen](const char* block) {
    std::uint64_t marked = 0;
    for (std::size_t w = 0; w < BLOCK / 8; ++w) {
      const std::uint64_t word = load_word(block + 8 * w);
      seen |= word;
      const std::uint64_t equal = bytes_equal(word, bytes[0]) | bytes_equal(word, bytes[1]) |
                                  bytes_equal(word, bytes[2]) | bytes_equal(word, bytes[3]);
      marked |= gather_high_bits(equal) << (8 * w);
    }
    return marked;
  });
  return high_bytes(seen) != 0;
}

void string_stops_scalar(const char* data, std::size_t size, std::uint64_t* stops) noexcept {
  mark_blocks(data, size, stops, string_stops_of_block);
}

void classify_scalar(const char* data, std::size_t blocks, const Probe& probe,
                     std::uint64_t* masks) noexcept {
  with_probe_shape(probe, [&]<std::size_t COUNT, bool LOW_BYTES>() {
    classify<COUNT, LOW_BYTES>(data, blocks, probe, masks);
  });
}

}  // namespace data_etl_engine::detail
