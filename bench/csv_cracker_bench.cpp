// The cracker against the floor it cannot beat: a bare memchr scan for line feeds and, within
// each line, commas. Run with --benchmark_filter=Whole under /usr/bin/time -v for the peak
// memory of a whole call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "data_etl_engine/ingest/csv_cracker.hpp"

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

void BM_BaselineMemchrScan(benchmark::State& state) {
  const std::string& csv = input();
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_BaselineMemchrScan)->Unit(benchmark::kMillisecond);

// The cracker's own timed phase (validation and splitting), as it reports it.
void BM_CrackTimedPhase(benchmark::State& state) {
  const std::string& csv = input();
  for (auto _ : state) {
    const auto result = data_etl_engine::ingest::crack_csv("bench.csv", csv);
    state.SetIterationTime(result.duration_ms / 1000.0);
    benchmark::DoNotOptimize(result.row_count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_CrackTimedPhase)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole call: splitting, building the batch and releasing it.
void BM_CrackWhole(benchmark::State& state) {
  const std::string& csv = input();
  for (auto _ : state) {
    const auto result = data_etl_engine::ingest::crack_csv("bench.csv", csv);
    benchmark::DoNotOptimize(result.batch.columns.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_CrackWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
