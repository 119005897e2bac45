// The cracker against its floor, a bare memchr scan for line feeds and, within each line,
// commas, with every scan kernel the processor has. Run under /usr/bin/time -v for the peak
// memory of a whole call.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

// id, short word, decimal, city, status; LF line ends; the same bytes on every run.
const std::string& input() {
  static const std::string text = [] {
    constexpr std::array<std::string_view, 8> WORDS = {"alpha", "beta",  "gamma", "delta",
                                                       "omega", "kappa", "sigma", "zeta"};
    constexpr std::array<std::string_view, 6> CITIES = {"Mumbai", "Pune",    "Bangalore",
                                                        "Delhi",  "Chennai", "Kolkata"};
    constexpr std::array<std::string_view, 3> STATUSES = {"SETTLED", "PENDING", "FAILED"};
    std::mt19937_64 random(42);
    std::string csv = "id,word,amount,city,status\n";
    csv.reserve(INPUT_BYTES + 128);
    for (std::uint64_t id = 1; csv.size() < INPUT_BYTES; ++id) {
      csv += std::to_string(id);
      csv += ',';
      csv += WORDS[random() % WORDS.size()];
      csv += ',';
      csv += std::to_string(random() % 1000000);
      csv += '.';
      csv += std::to_string(random() % 90 + 10);
      csv += ',';
      csv += CITIES[random() % CITIES.size()];
      csv += ',';
      csv += STATUSES[random() % STATUSES.size()];
      csv += '\n';
    }
    return csv;
  }();
  return text;
}

// The floor: memchr for each line feed, then for each comma within the line.
std::size_t memchr_scan(const std::string& csv) {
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

// Each iteration runs the floor and the cracker on the same input, one after the other, so
// the ratios are read from one run on a noisy machine: the timed phase as the cracker reports
// it, and the whole call with the batch.
void BM_Crack(benchmark::State& state) {
  const std::string& csv = input();
  bench::use_kernel_of(state);
  double floor_ms = 0;
  double timed_ms = 0;
  double whole_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(memchr_scan(csv));
    floor_ms += bench::ms_since(start);
    start = std::chrono::steady_clock::now();
    const auto result = data_etl_engine::ingest::crack_csv("bench.csv", csv);
    whole_ms += bench::ms_since(start);
    timed_ms += result.duration_ms;
    benchmark::DoNotOptimize(result.batch.columns.data());
  }
  state.counters["timed_vs_floor"] = timed_ms / floor_ms;
  state.counters["whole_vs_floor"] = whole_ms / floor_ms;
  state.counters["timed_MiB_s"] = static_cast<double>(state.iterations()) *
                                  static_cast<double>(csv.size()) / 1048576.0 / (timed_ms / 1000.0);
}
BENCHMARK(BM_Crack)->Apply(bench::each_kernel)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
