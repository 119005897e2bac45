// The scanning layer every engine that splits text goes through: UTF-8 validation and lines,
// both on vector kernels chosen once from the processor (AVX-512 where it has AVX-512BW and the
// operating system saves its registers, else AVX2 on the same terms, else SSE2, which every
// x86-64 has, else a portable scalar kernel). Every kernel gives the same answers,
// so which one runs is never seen in a result, only in the time taken.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "data_etl_engine/export.hpp"

namespace data_etl_engine {

// The kernels, each a way of classifying the blocks of 64 bytes a scan reads.
enum class ScanKernel : unsigned char { Scalar, Sse2, Avx2, Avx512 };

// "scalar", "SSE2", "AVX2" or "AVX-512".
[[nodiscard]] DATA_ETL_ENGINE_API std::string_view kernel_name(ScanKernel kernel) noexcept;

// The kernels this processor can run, the one used by default last.
[[nodiscard]] DATA_ETL_ENGINE_API std::span<const ScanKernel> supported_kernels() noexcept;

// The kernel scans use now.
[[nodiscard]] DATA_ETL_ENGINE_API ScanKernel active_kernel() noexcept;

// For tests and benchmarks, which compare the kernels: every scan started from now on, in any
// thread, uses `kernel`. A kernel this processor cannot run is refused with
// std::invalid_argument. It may race with running scans without harm: the choice is an atomic
// that a scan reads once, at its start, so a scan already running keeps its kernel, and every
// kernel gives the same answers. A program never needs to call it.
DATA_ETL_ENGINE_API void use_kernel(ScanKernel kernel);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Time linear in the bytes, no memory; safe from any number of threads at once.
[[nodiscard]] DATA_ETL_ENGINE_API bool is_valid_utf8(std::string_view bytes) noexcept;

// The line that starts at `begin` and runs to the line feed at `end`, or to the end of the
// text when `end` is its size: without the line feed, and without a carriage return directly
// before it. The views live as long as `text`. Constant time; begin <= end <= text.size() is
// the caller's to keep.
[[nodiscard]] inline std::string_view line_between(std::string_view text, std::size_t begin,
                                                   std::size_t end) noexcept {
  std::string_view line = text.substr(begin, end - begin);
  if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The lines of `text` as the engines cut it: each ends at a line feed and is given without it,
// and without a carriage return directly before it; text after the last line feed is a line of
// its own, a final line feed gives no empty line after it, and an empty text has no lines. The
// views live as long as `text`. Time linear in the bytes; memory: two words per line. Throws
// std::bad_alloc when memory runs out.
[[nodiscard]] DATA_ETL_ENGINE_API std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace data_etl_engine
