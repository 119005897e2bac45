// The NDJSON reader beside a memchr line split and simdjson On-Demand (iterate_many, each value
// copied out, as a user of it writes it) on the same text in the same iteration: the harness's
// shape, {"user_id":"U123456","amount":400,"city":"Pune"}, 256 MiB, one key and three. And the
// costly shapes beside the ordinary one, per byte: long keys, many keys, deep nesting, one long
// line.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "data_etl_engine/ingest/ndjson_reader.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

const std::string& input() {
  static const std::string text = [] {
    constexpr std::array<std::string_view, 8> CITIES = {
        "Mumbai", "Pune", "Delhi", "Chennai", "Kolkata", "Bengaluru", "Hyderabad", "Surat"};
    return bench::ndjson_of_harness_shape(INPUT_BYTES, 5, CITIES, 1, 99999);
  }();
  return text;
}

// What a simdjson user writes for the same columns: each string copied into one buffer, each
// integer into a vector.
std::size_t simdjson_values(const simdjson::padded_string& text, bool three) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document_stream stream;
  std::string bytes;
  std::vector<std::int64_t> numbers;
  if (parser.iterate_many(text, 1 << 20).get(stream)) return 0;
  std::size_t documents = 0;
  for (auto document : stream) {
    ++documents;
    simdjson::ondemand::object object;
    if (document.get_object().get(object)) continue;
    std::string_view value;
    if (object["user_id"].get_string().get(value) == simdjson::SUCCESS) bytes.append(value);
    if (!three) continue;
    std::int64_t number = 0;
    if (object["amount"].get_int64().get(number) == simdjson::SUCCESS) numbers.push_back(number);
    if (object["city"].get_string().get(value) == simdjson::SUCCESS) bytes.append(value);
  }
  benchmark::DoNotOptimize(bytes.data());
  benchmark::DoNotOptimize(numbers.data());
  return documents;
}

// The first call of a process faults in its columns' memory afresh, which on a machine that
// hands freed memory back to its host costs more than the reading; it is reported on its own
// (first_read_ms), and the iterations time the calls after it.
void read_beside_simdjson(benchmark::State& state, std::vector<std::string_view> keys) {
  const std::string& text = input();
  static const simdjson::padded_string padded(text);
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(data_etl_engine::ingest::read_ndjson(text, keys).row_count);
  state.counters["first_read_ms"] = bench::ms_since(start);
  const bool three = keys.size() == 3;
  const auto [split_ms, read_ms, simdjson_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(bench::memchr_lines(text)); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::read_ndjson(text, keys).row_count); },
      [&] { benchmark::DoNotOptimize(simdjson_values(padded, three)); });
  state.counters["read_vs_simdjson"] = read_ms / simdjson_ms;
  state.counters["read_vs_split"] = read_ms / split_ms;
  state.counters["read_MiB_s"] = static_cast<double>(state.iterations()) *
                                 static_cast<double>(text.size()) / 1048576.0 / (read_ms / 1000.0);
}

void BM_OneKey(benchmark::State& state) { read_beside_simdjson(state, {"user_id"}); }
BENCHMARK(BM_OneKey)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ThreeKeys(benchmark::State& state) {
  read_beside_simdjson(state, {"user_id", "amount", "city"});
}
BENCHMARK(BM_ThreeKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

// The costly shapes, 32 MiB each, against 32 MiB of the ordinary lines with one key, per byte:
// a key of 1 MiB present on every line, objects nested 1,000 deep before the key, and one line of
// 32 MiB; and 10,000 keys of which each line has ten, on 512 KiB, per cell of the batch (each
// line is a row of 10,000 cells, nulls but for ten). The cost per byte, or per cell, must stay
// within a small multiple of the ordinary lines', whatever the shape.
void BM_CostlyShapes(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{32} << 20;
  const auto shape = state.range(0);
  static std::string long_key(std::size_t{1} << 20, 'k');
  std::string text;
  std::vector<std::string> names;
  std::vector<std::string_view> keys;
  if (shape == 0) {
    while (text.size() < BYTES) text += "{\"" + long_key + "\":1}\n";
    keys = {long_key};
  } else if (shape == 1) {
    for (int k = 0; k < 10'000; ++k) names.push_back("key" + std::to_string(k));
    keys.assign(names.begin(), names.end());
    std::mt19937 random(3);
    while (text.size() < BYTES / 64) {
      text += '{';
      for (int m = 0; m < 10; ++m) {
        text.append(m == 0 ? "\"" : ",\"").append(names[random() % names.size()]).append("\":7");
      }
      text += "}\n";
    }
  } else if (shape == 2) {
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    while (text.size() < BYTES) text += "{\"b\":" + deep + ",\"a\":1}\n";
    keys = {"a"};
  } else {
    text = "{\"a\":[";
    while (text.size() < BYTES) text += "12345678,";
    text += "0]}";
    keys = {"a"};
  }
  const std::string_view ordinary = std::string_view(input()).substr(0, BYTES);
  const std::vector<std::string_view> one = {"user_id"};
  const auto [ordinary_ms, shape_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::read_ndjson(ordinary, one)); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::read_ndjson(text, keys)); });
  constexpr const char* LABELS[] = {"a key of 1 MiB", "10,000 keys", "nested 1,000 deep",
                                    "one line of 32 MiB"};
  state.SetLabel(LABELS[shape]);
  if (shape == 1) {
    const double rows = static_cast<double>(bench::memchr_lines(text));
    const double ordinary_rows = static_cast<double>(bench::memchr_lines(ordinary));
    state.counters["per_cell_vs_ordinary"] =
        (shape_ms / (rows * static_cast<double>(keys.size()))) / (ordinary_ms / ordinary_rows);
  } else {
    state.counters["per_byte_vs_ordinary"] = (shape_ms / static_cast<double>(text.size())) /
                                             (ordinary_ms / static_cast<double>(ordinary.size()));
  }
}
BENCHMARK(BM_CostlyShapes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
