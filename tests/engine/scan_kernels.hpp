// Helpers for tests that must hold for every scan kernel and wherever a byte falls in a block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/text_scan.hpp"

namespace scan_test {

// Names, once per test program, the kernels this processor cannot run, so that a run on a
// machine without them says what it left untested.
inline void say_skipped_kernels() {
  static const bool said = [] {
    using data_etl_engine::ScanKernel;
    const auto supported = data_etl_engine::supported_kernels();
    for (const ScanKernel kernel :
         {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Avx2, ScanKernel::Avx512}) {
      if (std::find(supported.begin(), supported.end(), kernel) != supported.end()) continue;
      const std::string_view name = data_etl_engine::kernel_name(kernel);
      std::printf("[  SKIPPED ] the %.*s scan kernel: this processor cannot run it\n",
                  static_cast<int>(name.size()), name.data());
    }
    return true;
  }();
  static_cast<void>(said);
}

// Runs `body` once with each scan kernel this processor has, then goes back to the default.
template <typename Body>
void for_each_kernel(Body&& body) {
  say_skipped_kernels();
  const data_etl_engine::ScanKernel before = data_etl_engine::active_kernel();
  for (const data_etl_engine::ScanKernel kernel : data_etl_engine::supported_kernels()) {
    SCOPED_TRACE(data_etl_engine::kernel_name(kernel));
    data_etl_engine::use_kernel(kernel);
    body();
  }
  data_etl_engine::use_kernel(before);
}

// Every shift from 0 to 130: a short text placed at each of them falls at every place of a
// 64-byte block, then of the next, and its last bytes at an input's end on both sides of a
// block's end.
inline const std::vector<std::size_t>& shifts() {
  static const std::vector<std::size_t> values = [] {
    std::vector<std::size_t> out;
    for (std::size_t shift = 0; shift <= 130; ++shift) out.push_back(shift);
    return out;
  }();
  return values;
}

// `text` `times` over, for inputs built of runs and periods.
inline std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace scan_test
