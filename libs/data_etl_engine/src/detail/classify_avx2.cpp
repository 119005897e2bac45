// The AVX2 kernel: two 32-byte compares per probed byte and block. Only called on processors
// that report AVX2 (see active_classifier), so nothing here runs elsewhere; the functions carry
// the target attribute instead of the whole file being built for AVX2, so no shared inline
// code can be emitted with AVX2 instructions by mistake.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {
namespace {

__attribute__((target("avx2"))) inline std::uint64_t movemask(__m256i low, __m256i high) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Bytes at most 0x20: those that the unsigned minimum with 0x20 leaves as they are.
__attribute__((target("avx2"))) inline __m256i low_bytes(__m256i v) noexcept {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x20)), v);
}

template <std::size_t COUNT, bool LOW_BYTES>
__attribute__((target("avx2"))) void classify(const char* data, std::size_t blocks,
                                              const Probe& probe, std::uint64_t* masks) noexcept {
  __m256i wanted[COUNT > 0 ? COUNT : 1];
  for (std::size_t k = 0; k < COUNT; ++k) {
    wanted[k] = _mm256_set1_epi8(static_cast<char>(probe.bytes[k]));
  }
  for (std::size_t b = 0; b < blocks; ++b, data += BLOCK, masks += MASKS_PER_BLOCK) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    for (std::size_t k = 0; k < COUNT; ++k) {
      masks[k] = movemask(_mm256_cmpeq_epi8(low, wanted[k]), _mm256_cmpeq_epi8(high, wanted[k]));
    }
    masks[HIGH] = movemask(low, high);
    if (LOW_BYTES) masks[LOW] = movemask(low_bytes(low), low_bytes(high));
  }
}

// The bytes of 32 at which a string stops; a high byte's own top bit marks it.
__attribute__((target("avx2"))) inline __m256i string_stops_in(const char* at) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  return _mm256_or_si256(_mm256_or_si256(quote, backslash), _mm256_or_si256(low_bytes(v), v));
}

struct StringStops {
  __attribute__((target("avx2"))) std::uint64_t operator()(const char* block) const noexcept {
    return movemask(string_stops_in(block), string_stops_in(block + 32));
  }
};

struct AnyOfFour {
  __m256i b0, b1, b2, b3;
  __m256i* seen;  // every byte looked at, or'ed

  __attribute__((target("avx2"))) __m256i in(const char* at) const noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    *seen = _mm256_or_si256(*seen, v);
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, b0), _mm256_cmpeq_epi8(v, b1)),
                           _mm256_or_si256(_mm256_cmpeq_epi8(v, b2), _mm256_cmpeq_epi8(v, b3)));
  }
  __attribute__((target("avx2"))) std::uint64_t operator()(const char* block) const noexcept {
    return movemask(in(block), in(block + 32));
  }
};

}  // namespace

__attribute__((target("avx2"))) bool any_of_four_avx2(const char* data, std::size_t size,
                                                      const FourBytes& bytes,
                                                      std::uint64_t* marks) noexcept {
  __m256i seen = _mm256_setzero_si256();
  const AnyOfFour of_block{_mm256_set1_epi8(static_cast<char>(bytes[0])),
                           _mm256_set1_epi8(static_cast<char>(bytes[1])),
                           _mm256_set1_epi8(static_cast<char>(bytes[2])),
                           _mm256_set1_epi8(static_cast<char>(bytes[3])), &seen};
  mark_blocks(data, size, marks, of_block);
  return _mm256_movemask_epi8(seen) != 0;
}

__attribute__((target("avx2"))) void string_stops_avx2(const char* data, std::size_t size,
                                                       std::uint64_t* stops) noexcept {
  mark_blocks(data, size, stops, StringStops{});
}

__attribute__((target("avx2"))) void classify_avx2(const char* data, std::size_t blocks,
                                                   const Probe& probe,
                                                   std::uint64_t* masks) noexcept {
  with_probe_shape(probe, [&]<std::size_t COUNT, bool LOW_BYTES>() {
    classify<COUNT, LOW_BYTES>(data, blocks, probe, masks);
  });
}

}  // namespace data_etl_engine::detail
#endif
