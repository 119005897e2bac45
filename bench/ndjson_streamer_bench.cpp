// Key extraction against a bare memchr split of the same buffer into lines.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "data_etl_engine/ingest/ndjson_streamer.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

const std::string& input() {
  static const std::string text = [] {
    constexpr std::array<std::string_view, 5> CITIES = {"Pune", "Mumbai", "Delhi", "Chennai",
                                                        "Bangalore"};
    std::mt19937_64 random(11);
    std::string ndjson;
    ndjson.reserve(INPUT_BYTES + 128);
    while (ndjson.size() < INPUT_BYTES) {
      ndjson += R"({"user_id":"U)";
      ndjson += std::to_string(100000 + random() % 900000);
      ndjson += R"(","amount":)";
      ndjson += std::to_string(random() % 5000);
      ndjson += R"(,"city":")";
      ndjson += CITIES[random() % CITIES.size()];
      ndjson += "\"}\n";
    }
    return ndjson;
  }();
  return text;
}

void BM_BaselineMemchrLines(benchmark::State& state) {
  const std::string& text = input();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (const auto* newline = static_cast<const char*>(
               std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) {
      ++lines;
      at = newline + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BaselineMemchrLines)->Unit(benchmark::kMillisecond);

void BM_ExtractKeyValues(benchmark::State& state) {
  const std::string& text = input();
  for (auto _ : state) {
    const auto result = data_etl_engine::ingest::extract_key_values(text, "user_id");
    benchmark::DoNotOptimize(result.matched_count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ExtractKeyValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
