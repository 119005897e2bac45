// The scanning layer every engine that splits text goes through: UTF-8 validation and lines,
// both on vector kernels chosen once from the processor (AVX2 where it has it, else SSE2,
// which every x86-64 has, else a portable scalar kernel). Every kernel gives the same answers,
// so which one runs is never seen in a result, only in the time taken.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "data_etl_engine/detail/block_scan.hpp"

namespace data_etl_engine {

using detail::ScanKernel;

// "scalar", "SSE2" or "AVX2".
[[nodiscard]] std::string_view kernel_name(ScanKernel kernel) noexcept;

// The kernels this processor can run, the one used by default last.
using detail::supported_kernels;

// The kernel scans use now.
using detail::active_kernel;

// For tests and benchmarks, which compare the kernels: every scan started from now on, in any
// thread, uses `kernel`. A kernel this processor cannot run is refused with
// std::invalid_argument. It may race with running scans without harm: the choice is an atomic
// that a scan reads once, at its start, so a scan already running keeps its kernel, and every
// kernel gives the same answers. A program never needs to call it.
using detail::use_kernel;

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Time linear in the bytes, no memory; safe from any number of threads at once.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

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

}  // namespace data_etl_engine
