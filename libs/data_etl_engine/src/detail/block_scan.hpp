// The machinery under the scanning layer: text is read in blocks of 64 bytes, each turned into
// bit masks (bit i for byte i of the block) of a few byte values and of the bytes at or above
// 0x80, by one of several kernels (scalar, SSE2, AVX2, AVX-512) chosen once from the processor. The
// engines walk the set bits of the masks; nothing here knows what the bytes mean.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>

#include "data_etl_engine/text_scan.hpp"

namespace data_etl_engine::detail {

// The kernels and their choice, which text_scan.hpp declares for the library's users.
using data_etl_engine::active_kernel;
using data_etl_engine::ScanKernel;
using data_etl_engine::supported_kernels;
using data_etl_engine::use_kernel;

inline constexpr std::size_t BLOCK = 64;

// Up to four byte values to mark in every block, and whether to mark the low bytes too. More
// than four is an error: a probe that dropped one would find nothing of it, without a word.
inline constexpr std::size_t MAX_PROBED = 4;

struct Probe {
  constexpr Probe() = default;
  constexpr Probe(std::initializer_list<std::uint8_t> wanted, bool low_bytes = false)
      : count(wanted.size()), low(low_bytes) {
    if (wanted.size() > MAX_PROBED) throw std::length_error("a probe marks at most four bytes");
    std::size_t k = 0;
    for (const std::uint8_t byte : wanted) bytes[k++] = byte;
  }

  std::array<std::uint8_t, MAX_PROBED> bytes{};
  std::size_t count = 0;
  bool low = false;
};

// Per block, the masks of the probed bytes in their order, then the mask of the high bytes
// (0x80 and above), then that of the low bytes (controls and space, up to 0x20).
inline constexpr std::size_t MASKS_PER_BLOCK = MAX_PROBED + 2;
inline constexpr std::size_t HIGH = MAX_PROBED;
inline constexpr std::size_t LOW = MAX_PROBED + 1;

// Classifies `blocks` whole blocks starting at `data` into
// masks[b * MASKS_PER_BLOCK + k]; the slots of unused probe bytes, and the low bytes' when not
// asked for, are left as they are.
using ClassifyBlocks = void (*)(const char* data, std::size_t blocks, const Probe& probe,
                                std::uint64_t* masks) noexcept;

void classify_scalar(const char* data, std::size_t blocks, const Probe& probe,
                     std::uint64_t* masks) noexcept;
#if defined(__x86_64__) || defined(_M_X64)
void classify_sse2(const char* data, std::size_t blocks, const Probe& probe,
                   std::uint64_t* masks) noexcept;
void classify_avx2(const char* data, std::size_t blocks, const Probe& probe,
                   std::uint64_t* masks) noexcept;
void classify_avx512(const char* data, std::size_t blocks, const Probe& probe,
                     std::uint64_t* masks) noexcept;
#endif

// Calls `run.template operator()<COUNT, LOW>()` for the probe's count of bytes and whether it
// marks the low bytes, so that each kernel is compiled for a fixed shape of probe.
template <typename Run>
void with_probe_shape(const Probe& probe, Run&& run) {
  const auto with_count = [&]<std::size_t COUNT>() {
    if (probe.low) {
      run.template operator()<COUNT, true>();
    } else {
      run.template operator()<COUNT, false>();
    }
  };
  switch (probe.count) {
    case 0:
      return with_count.template operator()<0>();
    case 1:
      return with_count.template operator()<1>();
    case 2:
      return with_count.template operator()<2>();
    case 3:
      return with_count.template operator()<3>();
    default:
      return with_count.template operator()<4>();
  }
}

// The kernel's entry point; every kernel gives the same masks.
ClassifyBlocks classifier_of(ScanKernel kernel) noexcept;
ClassifyBlocks active_classifier() noexcept;

// The JSON reader's stage 1 (json_tokenizer.hpp): for each block of the `size` bytes at `data`,
// the mask of the bytes at which a string cannot simply go on: a quote, a backslash, a byte at
// or above 0x80 and a byte at or below 0x20. (size + 63) / 64 masks go to `stops`, the last
// with no bits past the end. One call marks a whole text, and every kernel gives the same
// masks.
using MarkStringStops = void (*)(const char* data, std::size_t size, std::uint64_t* stops) noexcept;
void string_stops_scalar(const char* data, std::size_t size, std::uint64_t* stops) noexcept;
#if defined(__x86_64__) || defined(_M_X64)
void string_stops_sse2(const char* data, std::size_t size, std::uint64_t* stops) noexcept;
void string_stops_avx2(const char* data, std::size_t size, std::uint64_t* stops) noexcept;
void string_stops_avx512(const char* data, std::size_t size, std::uint64_t* stops) noexcept;
#endif
MarkStringStops string_stops_of(ScanKernel kernel) noexcept;
MarkStringStops active_string_stops() noexcept;

// A CSV reader's special bytes: for each block of the `size` bytes at `data`, the mask of the
// bytes equal to one of the four `bytes` (a delimiter, a quote, LF and CR), one mask a block
// where the classifier gives one per byte, so that a reader walks the bits of one mask. (size +
// 63) / 64 masks go to `marks`, the last with no bits past the end; every kernel gives the same
// masks. Returns whether any of the bytes is 0x80 or above, so that a reader that must check the
// text's UTF-8 can pass over the windows of plain ASCII without loading them once more.
using FourBytes = std::array<std::uint8_t, 4>;
using MarkAnyOfFour = bool (*)(const char* data, std::size_t size, const FourBytes& bytes,
                               std::uint64_t* marks) noexcept;
bool any_of_four_scalar(const char* data, std::size_t size, const FourBytes& bytes,
                        std::uint64_t* marks) noexcept;
#if defined(__x86_64__) || defined(_M_X64)
bool any_of_four_sse2(const char* data, std::size_t size, const FourBytes& bytes,
                      std::uint64_t* marks) noexcept;
bool any_of_four_avx2(const char* data, std::size_t size, const FourBytes& bytes,
                      std::uint64_t* marks) noexcept;
bool any_of_four_avx512(const char* data, std::size_t size, const FourBytes& bytes,
                        std::uint64_t* marks) noexcept;
#endif
MarkAnyOfFour any_of_four_of(ScanKernel kernel) noexcept;
MarkAnyOfFour active_any_of_four() noexcept;

// The frame every kernel's string stops and marks share: `of_block(p)` gives the mask of the 64
// bytes at p. A text's short last block is read as the last 64 bytes of the text, whose mask, moved
// down past the bytes already marked, is the short block's (each byte is marked alone); only a text
// shorter than a block is copied.
template <typename OfBlock>
__attribute__((always_inline)) inline void mark_blocks(const char* data, std::size_t size,
                                                       std::uint64_t* out, OfBlock of_block) {
  const std::size_t whole = size / BLOCK;
  for (std::size_t b = 0; b < whole; ++b) out[b] = of_block(data + b * BLOCK);
  const std::size_t rest = size % BLOCK;
  if (rest == 0) return;
  if (whole != 0) {
    out[whole] = of_block(data + size - BLOCK) >> (BLOCK - rest);
  } else {
    alignas(64) char block[BLOCK] = {};
    std::memcpy(block, data, rest);
    // The padding's zero bytes are marked too, and dropped here.
    out[0] = of_block(block) & ((std::uint64_t{1} << rest) - 1);
  }
}

// Calls on_block(offset, masks) for each block of `text` in order, `offset` being the position
// of the block's first byte and `masks` its MASKS_PER_BLOCK masks. The last block may be short:
// its masks have no bits past the end of the text. Stops early when on_block returns false,
// and returns false then.
// Inlined whole into its caller, with the caller's lambdas (which their callers mark
// always_inline too), so that a scanning loop's state stays in registers.
template <typename OnBlock>
__attribute__((always_inline)) inline bool scan_blocks(std::string_view text, const Probe& probe,
                                                       OnBlock&& on_block) {
  // Blocks are classified a chunk at a time, so the kernel is called once per 4 KiB and its
  // masks stay in the first-level cache.
  constexpr std::size_t CHUNK_BLOCKS = 64;
  alignas(64) std::uint64_t masks[CHUNK_BLOCKS * MASKS_PER_BLOCK];
  const ClassifyBlocks classify = active_classifier();
  const std::size_t whole = text.size() / BLOCK;
  for (std::size_t first = 0; first < whole; first += CHUNK_BLOCKS) {
    const std::size_t blocks = whole - first < CHUNK_BLOCKS ? whole - first : CHUNK_BLOCKS;
    classify(text.data() + first * BLOCK, blocks, probe, masks);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (!on_block((first + b) * BLOCK, masks + b * MASKS_PER_BLOCK)) return false;
    }
  }
  if (const std::size_t rest = text.size() % BLOCK; rest != 0) {
    alignas(64) char tail[BLOCK] = {};
    std::memcpy(tail, text.data() + whole * BLOCK, rest);
    classify(tail, 1, probe, masks);
    // The padding is zero bytes; a probed zero byte must not be found there.
    const std::uint64_t inside = (std::uint64_t{1} << rest) - 1;
    for (std::size_t k = 0; k < MASKS_PER_BLOCK; ++k) masks[k] &= inside;
    if (!on_block(whole * BLOCK, masks)) return false;
  }
  return true;
}

// The length of the well-formed UTF-8 character that starts at data[at] (at < size), or 0 when
// none does there: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_character_at(const char* data, std::size_t size, std::size_t at) noexcept;

// Validates UTF-8 block by block from the masks of the high bytes: a block without one needs
// no work, and otherwise only its multi-byte characters are decoded. Blocks come in order.
class Utf8Checker {
 public:
  bool check(const char* data, std::size_t size, std::size_t offset, std::uint64_t high) noexcept {
    return high == 0 || check_characters(data, size, offset, high);
  }

 private:
  bool check_characters(const char* data, std::size_t size, std::size_t offset,
                        std::uint64_t high) noexcept;
  std::size_t checked_until_ = 0;  // characters that straddle a block end are checked whole
};

// Walks the set bits of a mask, lowest first.
template <typename OnBit>
void for_each_bit(std::uint64_t mask, OnBit&& on_bit) {
  while (mask != 0) {
    on_bit(static_cast<std::size_t>(std::countr_zero(mask)));
    mask &= mask - 1;
  }
}

}  // namespace data_etl_engine::detail
