// Which kernel classifies the blocks, chosen once from the processor, and the UTF-8 checks that
// work on the kernels' masks.
#include "detail/block_scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

namespace data_etl_engine::detail {
namespace {

struct Kernels {
  std::array<ScanKernel, 4> supported{};
  std::size_t count = 0;
};

#if defined(__x86_64__) || defined(_M_X64)
// Whether the operating system saves and restores the register state of every bit of `state`
// on a switch of threads (XCR0 by XGETBV, which CPUID says may be asked): a processor that has
// AVX2 or AVX-512 may still run under a system that saves only part of them, and a kernel that
// used them there would have its registers cut from under it.
bool system_saves(std::uint32_t state) noexcept {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & state) == state;
}

// XCR0's bits: SSE (1) and AVX (2) for the YMM registers; then the opmask (5) and both halves of
// the ZMM registers (6, 7) for AVX-512.
constexpr std::uint32_t YMM_STATE = 0x06;
constexpr std::uint32_t ZMM_STATE = 0xE6;

bool has_avx512bw() noexcept {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
}
#endif

Kernels detect() noexcept {
  Kernels kernels;
  kernels.supported[kernels.count++] = ScanKernel::Scalar;
#if defined(__x86_64__) || defined(_M_X64)
  kernels.supported[kernels.count++] = ScanKernel::Sse2;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && system_saves(YMM_STATE)) {
    kernels.supported[kernels.count++] = ScanKernel::Avx2;
    if (has_avx512bw() && system_saves(ZMM_STATE)) {
      kernels.supported[kernels.count++] = ScanKernel::Avx512;
    }
  }
#endif
  return kernels;
}

const Kernels& kernels() noexcept {
  static const Kernels found = detect();
  return found;
}

// Any thread may read it while another switches it: a scan takes the kernel once, at its start,
// and every kernel gives the same answers, so no order between the two is needed.
std::atomic<ScanKernel>& chosen() noexcept {
  static std::atomic<ScanKernel> kernel{kernels().supported[kernels().count - 1]};
  return kernel;
}

}  // namespace
}  // namespace data_etl_engine::detail

namespace data_etl_engine {

std::span<const ScanKernel> supported_kernels() noexcept {
  return {detail::kernels().supported.data(), detail::kernels().count};
}

ScanKernel active_kernel() noexcept { return detail::chosen().load(std::memory_order_relaxed); }

void use_kernel(ScanKernel kernel) {
  const std::span<const ScanKernel> supported = supported_kernels();
  if (std::find(supported.begin(), supported.end(), kernel) == supported.end()) {
    throw std::invalid_argument("use_kernel: this processor cannot run scan kernel " +
                                std::to_string(static_cast<int>(kernel)));
  }
  detail::chosen().store(kernel, std::memory_order_relaxed);
}

}  // namespace data_etl_engine

namespace data_etl_engine::detail {

ClassifyBlocks classifier_of(ScanKernel kernel) noexcept {
  switch (kernel) {
#if defined(__x86_64__) || defined(_M_X64)
    case ScanKernel::Avx512:
      return classify_avx512;
    case ScanKernel::Avx2:
      return classify_avx2;
    case ScanKernel::Sse2:
      return classify_sse2;
#endif
    default:
      return classify_scalar;
  }
}

ClassifyBlocks active_classifier() noexcept {
  return classifier_of(chosen().load(std::memory_order_relaxed));
}

MarkStringStops string_stops_of(ScanKernel kernel) noexcept {
  switch (kernel) {
#if defined(__x86_64__) || defined(_M_X64)
    case ScanKernel::Avx512:
      return string_stops_avx512;
    case ScanKernel::Avx2:
      return string_stops_avx2;
    case ScanKernel::Sse2:
      return string_stops_sse2;
#endif
    default:
      return string_stops_scalar;
  }
}

MarkStringStops active_string_stops() noexcept {
  return string_stops_of(chosen().load(std::memory_order_relaxed));
}

MarkAnyOfFour any_of_four_of(ScanKernel kernel) noexcept {
  switch (kernel) {
#if defined(__x86_64__) || defined(_M_X64)
    case ScanKernel::Avx512:
      return any_of_four_avx512;
    case ScanKernel::Avx2:
      return any_of_four_avx2;
    case ScanKernel::Sse2:
      return any_of_four_sse2;
#endif
    default:
      return any_of_four_scalar;
  }
}

MarkAnyOfFour active_any_of_four() noexcept {
  return any_of_four_of(chosen().load(std::memory_order_relaxed));
}

std::size_t utf8_character_at(const char* data, std::size_t size, std::size_t at) noexcept {
  const auto byte = [data](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80;  // the range of the second byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (size - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(at + k) & 0xC0U) != 0x80U) return 0;
  }
  return length;
}

bool Utf8Checker::check_characters(const char* data, std::size_t size, std::size_t offset,
                                   std::uint64_t high) noexcept {
  // Every high byte is either the lead of a character, checked whole here with its
  // continuation bytes (which may reach into the next block), or a continuation byte of a
  // character already checked; a stray continuation byte fails as a lead.
  while (high != 0) {
    const std::size_t at = offset + static_cast<std::size_t>(std::countr_zero(high));
    high &= high - 1;
    if (at < checked_until_) continue;
    const std::size_t length = utf8_character_at(data, size, at);
    if (length == 0) return false;
    checked_until_ = at + length;
  }
  return true;
}

}  // namespace data_etl_engine::detail
