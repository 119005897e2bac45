// What the benchmarks share: a millisecond clock for timing a floor and an engine in the same
// iteration, and one benchmark argument per scan kernel the processor has.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "data_etl_engine/text_scan.hpp"

namespace bench {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Registers the benchmark once per supported scan kernel, by its index.
inline void each_kernel(benchmark::internal::Benchmark* benchmark) {
  for (std::size_t i = 0; i < data_etl_engine::supported_kernels().size(); ++i) {
    benchmark->Arg(static_cast<std::int64_t>(i));
  }
}

// Runs the rest of the benchmark with the kernel its argument names, and labels it so.
inline void use_kernel_of(benchmark::State& state) {
  const data_etl_engine::ScanKernel kernel =
      data_etl_engine::supported_kernels()[static_cast<std::size_t>(state.range(0))];
  data_etl_engine::use_kernel(kernel);
  state.SetLabel(std::string(data_etl_engine::kernel_name(kernel)));
}

}  // namespace bench
