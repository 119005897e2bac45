// Short searches that run inline in an engine's loop, where a call through the kernel table per
// search would cost more than the search: each takes the kernel its caller read once, at the
// start of its scan, and runs the vector form for every kernel but the scalar one. SSE2 is part
// of every x86-64, so its form needs no check of the processor.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data_etl_engine/detail/word_bytes.hpp"
#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {

#if defined(__SSE2__)
// Which of the 16 bytes at `at` equal those of `pattern` (16 bytes, aligned to 16), a bit each,
// the first lowest: a run of up to 16 bytes, kept padded in `pattern` with a mask of its bytes,
// is compared with one load and no branch on its size.
__attribute__((always_inline)) inline std::uint32_t same_bytes_of_16(const char* at,
                                                                     const char* pattern) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(pattern)))));
}
#endif

// Where a search for a quote or a line feed stopped: at a quote, or at a line feed or the end
// of the text. Telling which comes with the search, so the byte is not read again.
struct QuoteOrLineFeed {
  const char* at;
  bool quote;
};

// The first quote or line feed from `p` on.
__attribute__((always_inline)) inline QuoteOrLineFeed find_quote_or_line_feed(
    const char* p, const char* end, ScanKernel kernel) noexcept {
  static_assert(std::endian::native == std::endian::little);
#if defined(__SSE2__)
  // Sixteen bytes at a time where the text has them: most values end within the first.
  if (kernel != ScanKernel::Scalar) {
    for (; end - p >= 16; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto quotes =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
      const auto line_feeds =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
      if (const unsigned found = quotes | line_feeds; found != 0) {
        const int at = std::countr_zero(found);
        return {p + at, (quotes >> at & 1) != 0};
      }
    }
  }
#else
  static_cast<void>(kernel);
#endif
  for (; end - p >= 8; p += 8) {
    const std::uint64_t word = load_word(p);
    if (const std::uint64_t found = bytes_equal(word, '"') | bytes_equal(word, '\n')) {
      p += std::countr_zero(found) / 8;
      return {p, *p == '"'};
    }
  }
  while (p < end && *p != '"' && *p != '\n') ++p;
  return {p, p < end && *p == '"'};
}

}  // namespace data_etl_engine::detail
