// The AVX-512 kernel: one 64-byte load a block, and a compare straight into a 64-bit mask per
// probed byte (AVX-512BW), with no movemask and no joining of halves. Only called on processors
// that report AVX-512F and AVX-512BW and whose operating system saves the AVX-512 state (see
// detect in block_scan.cpp); as in the AVX2 kernel, the functions carry the target attribute
// instead of the file being built for AVX-512, so no shared inline code is emitted with it.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "detail/block_scan.hpp"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw")))

namespace data_etl_engine::detail {
namespace {

AVX512_TARGET inline __m512i load_block(const char* at) noexcept {
  return _mm512_loadu_si512(static_cast<const void*>(at));
}

AVX512_TARGET inline std::uint64_t equal(__m512i v, __m512i byte) noexcept {
  return _mm512_cmpeq_epi8_mask(v, byte);
}

// Bytes at most 0x20.
AVX512_TARGET inline std::uint64_t low_bytes(__m512i v) noexcept {
  return _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x20));
}

// Bytes at or above 0x80: each byte's top bit.
AVX512_TARGET inline std::uint64_t high_bytes(__m512i v) noexcept { return _mm512_movepi8_mask(v); }

template <std::size_t COUNT, bool LOW_BYTES>
AVX512_TARGET void classify(const char* data, std::size_t blocks, const Probe& probe,
                            std::uint64_t* masks) noexcept {
  __m512i wanted[COUNT > 0 ? COUNT : 1];
  for (std::size_t k = 0; k < COUNT; ++k) {
    wanted[k] = _mm512_set1_epi8(static_cast<char>(probe.bytes[k]));
  }
  for (std::size_t b = 0; b < blocks; ++b, data += BLOCK, masks += MASKS_PER_BLOCK) {
    const __m512i v = load_block(data);
    for (std::size_t k = 0; k < COUNT; ++k) masks[k] = equal(v, wanted[k]);
    masks[HIGH] = high_bytes(v);
    if (LOW_BYTES) masks[LOW] = low_bytes(v);
  }
}

struct StringStops {
  AVX512_TARGET std::uint64_t operator()(const char* block) const noexcept {
    const __m512i v = load_block(block);
    return equal(v, _mm512_set1_epi8('"')) | equal(v, _mm512_set1_epi8('\\')) | low_bytes(v) |
           high_bytes(v);
  }
};

struct AnyOfFour {
  __m512i b0, b1, b2, b3;
  __m512i* seen;  // every byte looked at, or'ed

  AVX512_TARGET std::uint64_t operator()(const char* block) const noexcept {
    const __m512i v = load_block(block);
    *seen = _mm512_or_si512(*seen, v);
    return equal(v, b0) | equal(v, b1) | equal(v, b2) | equal(v, b3);
  }
};

}  // namespace

AVX512_TARGET bool any_of_four_avx512(const char* data, std::size_t size, const FourBytes& bytes,
                                      std::uint64_t* marks) noexcept {
  __m512i seen = _mm512_setzero_si512();
  const AnyOfFour of_block{_mm512_set1_epi8(static_cast<char>(bytes[0])),
                           _mm512_set1_epi8(static_cast<char>(bytes[1])),
                           _mm512_set1_epi8(static_cast<char>(bytes[2])),
                           _mm512_set1_epi8(static_cast<char>(bytes[3])), &seen};
  mark_blocks(data, size, marks, of_block);
  return high_bytes(seen) != 0;
}

AVX512_TARGET void string_stops_avx512(const char* data, std::size_t size,
                                       std::uint64_t* stops) noexcept {
  mark_blocks(data, size, stops, StringStops{});
}

AVX512_TARGET void classify_avx512(const char* data, std::size_t blocks, const Probe& probe,
                                   std::uint64_t* masks) noexcept {
  with_probe_shape(probe, [&]<std::size_t COUNT, bool LOW_BYTES>() {
    classify<COUNT, LOW_BYTES>(data, blocks, probe, masks);
  });
}

}  // namespace data_etl_engine::detail
#endif
