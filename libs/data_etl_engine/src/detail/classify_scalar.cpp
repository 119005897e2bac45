// The portable kernel: eight bytes at a time in a 64-bit word, for processors without SSE2.
#include <cstring>

#include "data_etl_engine/detail/block_scan.hpp"

namespace data_etl_engine::detail {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7FULL;

// Bit k of the result is the high bit of byte k of `word`. Each byte's bit lands on its own
// place in the product, so nothing carries.
std::uint64_t gather_high_bits(std::uint64_t word) noexcept {
  return (((word >> 7) & ONES) * 0x0102040810204080ULL) >> 56;
}

// The high bit of each byte of `word` that is zero, and of no other byte.
std::uint64_t zero_bytes(std::uint64_t word) noexcept {
  return ~(((word & LOWS) + LOWS) | word | LOWS);
}

// The high bit of each byte of `word` that is at most 0x20, and of no other byte.
std::uint64_t low_bytes(std::uint64_t word) noexcept {
  // A byte b is at most 0x20 when (b & 0x7F) + 0x5F stays below 0x80 and b itself is below 0x80.
  return ~(((word & LOWS) + (ONES * 0x5F)) | word) & ~LOWS;
}

template <std::size_t COUNT, bool LOW_BYTES>
void classify(const char* data, std::size_t blocks, const Probe& probe,
              std::uint64_t* masks) noexcept {
  for (std::size_t b = 0; b < blocks; ++b, data += BLOCK, masks += MASKS_PER_BLOCK) {
    std::uint64_t found[COUNT + 2] = {};
    for (std::size_t w = 0; w < BLOCK / 8; ++w) {
      std::uint64_t word;
      std::memcpy(&word, data + 8 * w, sizeof word);
      for (std::size_t k = 0; k < COUNT; ++k) {
        found[k] |= gather_high_bits(zero_bytes(word ^ (ONES * probe.bytes[k]))) << (8 * w);
      }
      found[COUNT] |= gather_high_bits(word) << (8 * w);
      if (LOW_BYTES) found[COUNT + 1] |= gather_high_bits(low_bytes(word)) << (8 * w);
    }
    for (std::size_t k = 0; k < COUNT; ++k) masks[k] = found[k];
    masks[HIGH] = found[COUNT];
    if (LOW_BYTES) masks[LOW] = found[COUNT + 1];
  }
}

}  // namespace

void classify_scalar(const char* data, std::size_t blocks, const Probe& probe,
                     std::uint64_t* masks) noexcept {
  with_probe_shape(probe, [&]<std::size_t COUNT, bool LOW_BYTES>() {
    classify<COUNT, LOW_BYTES>(data, blocks, probe, masks);
  });
}

}  // namespace data_etl_engine::detail
