// What the benchmarks share: a millisecond clock for timing a floor and an engine in the same
// iteration, one benchmark argument per scan kernel the processor has, and the peak memory of
// a call.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "data_etl_engine/text_scan.hpp"

namespace bench {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs each step once per iteration, in order, each on its own clock, and returns each one's
// total milliseconds: a floor and an engine timed in the same iteration give a ratio from one
// run on a noisy machine.
template <typename... Steps>
std::array<double, sizeof...(Steps)> time_each(benchmark::State& state, Steps&&... steps) {
  std::array<double, sizeof...(Steps)> total{};
  for (auto _ : state) {
    std::size_t i = 0;
    ((total[i++] +=
      [&] {
        const auto start = std::chrono::steady_clock::now();
        steps();
        return ms_since(start);
      }()),
     ...);
  }
  return total;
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

// The process's peak resident memory in bytes, as Linux reports it (0 elsewhere).
inline std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// How far `call` raises the peak resident memory above what the process holds before it: the
// heap first gives back what earlier calls freed, and the peak is reset to the present (Linux
// 4.0 and later), so that neither hides the call's own memory.
template <typename Call>
std::size_t peak_growth(Call&& call) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = peak_resident_bytes();
  call();
  const std::size_t after = peak_resident_bytes();
  return after > before ? after - before : 0;
}

// Lines of the harness's NDJSON shape, {"user_id":"U123456","amount":400,"city":"Pune"}, up to
// `bytes` and one line past: from a stream seeded with `seed`, each amount `amount_base` plus
// up to `amount_range` - 1, each city one of `cities`.
inline std::string ndjson_of_harness_shape(std::size_t bytes, std::uint64_t seed,
                                           std::span<const std::string_view> cities,
                                           std::uint64_t amount_base, std::uint64_t amount_range) {
  std::mt19937_64 random(seed);
  std::string ndjson;
  ndjson.reserve(bytes + 128);
  while (ndjson.size() < bytes) {
    ndjson += R"({"user_id":"U)";
    ndjson += std::to_string(100000 + random() % 900000);
    ndjson += R"(","amount":)";
    ndjson += std::to_string(amount_base + random() % amount_range);
    ndjson += R"(,"city":")";
    ndjson += cities[random() % cities.size()];
    ndjson += "\"}\n";
  }
  return ndjson;
}

// The floor of a line split: memchr for each line feed. Returns the line feeds.
inline std::size_t memchr_lines(std::string_view text) {
  std::size_t lines = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (const auto* newline =
             static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) {
    ++lines;
    at = newline + 1;
  }
  return lines;
}

// The floor of a CSV split: memchr for each line feed, then for each comma within the line.
// Returns the fields it found.
inline std::size_t memchr_line_and_comma_scan(std::string_view csv) {
  std::size_t fields = 0;
  const char* line = csv.data();
  const char* const end = line + csv.size();
  while (line < end) {
    const auto* newline =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* line_end = newline == nullptr ? end : newline;
    const char* field = line;
    while (const auto* comma = static_cast<const char*>(
               std::memchr(field, ',', static_cast<std::size_t>(line_end - field)))) {
      field = comma + 1;
      ++fields;
    }
    ++fields;
    line = line_end + 1;
  }
  return fields;
}

}  // namespace bench
