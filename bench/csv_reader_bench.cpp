// The CSV reader against its floor, a bare memchr scan for line feeds and, within each line,
// commas, in the same iteration: the harness's shape (id, name, city, amount, date) read typed
// (id Int64, amount Float64, three text columns), and the same with every name quoted and one
// in a hundred holding a comma and a doubled quote.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "data_etl_engine/ingest/csv_reader.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

std::string shape(bool quoted) {
  constexpr std::array<std::string_view, 5> CITIES = {"Mumbai", "Pune", "Delhi", "Chennai",
                                                      "Kolkata"};
  std::mt19937_64 random(42);
  std::string csv = "id,name,city,amount,date\n";
  csv.reserve(INPUT_BYTES + 128);
  for (std::uint64_t id = 0; csv.size() < INPUT_BYTES; ++id) {
    csv += std::to_string(id);
    csv += ',';
    const std::string name = "name" + std::to_string(random() % 977);
    if (!quoted) {
      csv += name;
    } else if (id % 100 == 0) {
      csv += "\"" + name + ", \"\"the\"\" first\"";
    } else {
      csv += "\"" + name + "\"";
    }
    csv += ',';
    csv += CITIES[random() % CITIES.size()];
    csv += ',';
    csv += std::to_string(random() % 10000);
    csv += '.';
    csv += std::to_string(10 + random() % 90);
    csv += ",2024-";
    csv += std::to_string(10 + random() % 3);
    csv += '-';
    csv += std::to_string(10 + random() % 18);
    csv += '\n';
  }
  return csv;
}

// The first call of a process faults in its columns' memory afresh, which on a machine that
// hands freed memory back to its host costs more than the reading; it is reported on its own
// (first_read_ms), and the iterations time the calls after it.
void read_beside_the_floor(benchmark::State& state, const std::string& csv) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(data_etl_engine::ingest::read_csv(csv).row_count);
  state.counters["first_read_ms"] = bench::ms_since(start);
  const auto [floor_ms, read_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(bench::memchr_line_and_comma_scan(csv)); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::read_csv(csv).row_count); });
  state.counters["read_vs_floor"] = read_ms / floor_ms;
  state.counters["read_MiB_s"] = static_cast<double>(state.iterations()) *
                                 static_cast<double>(csv.size()) / 1048576.0 / (read_ms / 1000.0);
}

void BM_ReadTyped(benchmark::State& state) {
  static const std::string csv = shape(false);
  read_beside_the_floor(state, csv);
}
BENCHMARK(BM_ReadTyped)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadQuoted(benchmark::State& state) {
  static const std::string csv = shape(true);
  read_beside_the_floor(state, csv);
}
BENCHMARK(BM_ReadQuoted)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
