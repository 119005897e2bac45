// The SSE2 kernel: four 16-byte compares per probed byte and block. Every x86-64 has SSE2.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {
namespace {

// Joins the 16-bit masks of four consecutive vectors, `a` being the block's first 16 bytes. Each
// is widened to 64 bits before its shift, since shifting a 32-bit value by 32 or 48 is undefined.
// Byte 5 of `c` becomes bit 32 + 5 = 37.
std::uint64_t movemask(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
  const auto bits = [](__m128i v) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)));
  };
  return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

// Bytes at most 0x20: those that the unsigned minimum with 0x20 leaves as they are.
__m128i low_bytes(__m128i v) noexcept {
  // SSE2 compares bytes for order only as signed, where 0x80 and above would count as below 0x20;
  // the unsigned minimum avoids that. 0x09 stays 0x09 and matches, 0xC3 turns into 0x20 and does
  // not.
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
}

template <std::size_t COUNT, bool LOW_BYTES>
void classify(const char* data, std::size_t blocks, const Probe& probe,
              std::uint64_t* masks) noexcept {
  // An array cannot have zero elements, so a probe without bytes keeps one that is never read.
  __m128i wanted[COUNT > 0 ? COUNT : 1];
  for (std::size_t k = 0; k < COUNT; ++k) {
    wanted[k] = _mm_set1_epi8(static_cast<char>(probe.bytes[k]));
  }
  for (std::size_t b = 0; b < blocks; ++b, data += BLOCK, masks += MASKS_PER_BLOCK) {
    // Unaligned loads, because a block may start at any address of the caller's text. All 64 bytes
    // are read, so a short block has to be padded by the caller, as scan_blocks does.
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
    for (std::size_t k = 0; k < COUNT; ++k) {
      masks[k] = movemask(_mm_cmpeq_epi8(v0, wanted[k]), _mm_cmpeq_epi8(v1, wanted[k]),
                          _mm_cmpeq_epi8(v2, wanted[k]), _mm_cmpeq_epi8(v3, wanted[k]));
    }
    // The movemask takes just the top bit of each byte, so the loaded bytes give the high mask
    // without a compare.
    masks[HIGH] = movemask(v0, v1, v2, v3);
    if (LOW_BYTES)
      masks[LOW] = movemask(low_bytes(v0), low_bytes(v1), low_bytes(v2), low_bytes(v3));
  }
}

__attribute__((always_inline)) inline std::uint64_t string_stops_of_block(
    const char* block) noexcept {
  // The lower bits that `v` brings into the result do no harm, as movemask ignores them: 'A'
  // (0x41) leaves its top bit clear and is not marked, while a match is 0xFF.
  const auto part = [block](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // A high byte's own top bit marks it.
    return _mm_or_si128(_mm_or_si128(quote, backslash), _mm_or_si128(low_bytes(v), v));
  };
  return movemask(part(0), part(16), part(32), part(48));
}

}  // namespace

bool any_of_four_sse2(const char* data, std::size_t size, const FourBytes& bytes,
                      std::uint64_t* marks) noexcept {
  const __m128i b0 = _mm_set1_epi8(static_cast<char>(bytes[0]));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(bytes[1]));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(bytes[2]));
  const __m128i b3 = _mm_set1_epi8(static_cast<char>(bytes[3]));
  __m128i seen = _mm_setzero_si128();  // every byte looked at, or'ed
  // Captured by reference, so `seen` is updated here although mark_blocks holds its own copy of
  // the lambda. A short last block may bring in bytes already seen or zero padding; neither
  // changes whether a top bit is set.
  mark_blocks(data, size, marks, [&](const char* block) {
    const auto part = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
      seen = _mm_or_si128(seen, v);
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b0), _mm_cmpeq_epi8(v, b1)),
                          _mm_or_si128(_mm_cmpeq_epi8(v, b2), _mm_cmpeq_epi8(v, b3)));
    };
    return movemask(part(0), part(16), part(32), part(48));
  });
  return _mm_movemask_epi8(seen) != 0;
}

void string_stops_sse2(const char* data, std::size_t size, std::uint64_t* stops) noexcept {
  mark_blocks(data, size, stops, string_stops_of_block);
}

void classify_sse2(const char* data, std::size_t blocks, const Probe& probe,
                   std::uint64_t* masks) noexcept {
  with_probe_shape(probe, [&]<std::size_t COUNT, bool LOW_BYTES>() {
    classify<COUNT, LOW_BYTES>(data, blocks, probe, masks);
  });
}

}  // namespace data_etl_engine::detail
#endif
