// The group-by against a pass that only hashes every key once and against the textbook
// std::unordered_map group-by: 10,000,000 rows, a Utf8 key with 1,000 (or 8) distinct values
// and a Float64 value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_support.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::lakehouse;

constexpr std::size_t ROWS = 10'000'000;

ColumnarBatch make_batch(std::size_t distinct) {
  std::mt19937_64 random(7);
  TextList keys;
  std::vector<double> values;
  values.reserve(ROWS);
  for (std::size_t row = 0; row < ROWS; ++row) {
    keys.push_back("region_" + std::to_string(random() % distinct));
    values.push_back(static_cast<double>(random() % 100000) / 100.0);
  }
  ColumnarBatch batch(ROWS);
  batch.add_utf8_column("key", std::move(keys));
  batch.add_float64_column("value", std::move(values));
  return batch;
}

const ColumnarBatch& batch_with(std::size_t distinct) {
  static const ColumnarBatch thousand = make_batch(1000);
  static const ColumnarBatch eight = make_batch(8);
  return distinct == 8 ? eight : thousand;
}

// The floor: every key hashed once (the standard library's hash) and the values summed.
std::size_t hash_every_key(const ColumnarBatch& batch) {
  const auto& keys = std::get<Utf8>(batch.columns[0].data).values;
  const auto& values = std::get<Float64>(batch.columns[1].data).values;
  std::size_t mix = 0;
  double sum = 0;
  std::size_t row = 0;
  for (const std::string_view key : keys) {
    mix ^= std::hash<std::string_view>{}(key);
    sum += values[row++];
  }
  return mix + static_cast<std::size_t>(sum);
}

// The textbook group-by on std::unordered_map, then the groups in key order.
std::size_t unordered_map_group_by(const ColumnarBatch& batch) {
  struct Acc {
    std::uint64_t count;
    double sum, min, max;
  };
  const auto& keys = std::get<Utf8>(batch.columns[0].data).values;
  const auto& values = std::get<Float64>(batch.columns[1].data).values;
  std::unordered_map<std::string_view, Acc> groups;
  std::size_t row = 0;
  for (const std::string_view key : keys) {
    const double v = values[row++];
    Acc& acc = groups.try_emplace(key, Acc{0, 0.0, v, v}).first->second;
    ++acc.count;
    acc.sum += v;
    acc.min = std::min(acc.min, v);
    acc.max = std::max(acc.max, v);
  }
  std::vector<std::pair<std::string, Acc>> sorted;
  for (const auto& [key, acc] : groups) sorted.emplace_back(std::string(key), acc);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted.size();
}

// Each iteration runs the floor, the textbook group-by and the planner's on the same table,
// one after the other, so the ratios are read from one run on a noisy machine.
void BM_GroupBy(benchmark::State& state) {
  const ColumnarBatch& batch = batch_with(static_cast<std::size_t>(state.range(0)));
  SqlQueryPlanner planner;
  planner.register_table("t", batch);
  const auto [hash_ms, map_ms, group_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(hash_every_key(batch)); },
      [&] { benchmark::DoNotOptimize(unordered_map_group_by(batch)); },
      [&] { benchmark::DoNotOptimize(planner.execute_group_by("t", "key", "value")); });
  state.counters["vs_hash_pass"] = group_ms / hash_ms;
  state.counters["vs_unordered_map"] = group_ms / map_ms;
  state.counters["Mrows_s"] = static_cast<double>(state.iterations()) * static_cast<double>(ROWS) /
                              1e6 / (group_ms / 1000.0);
}
BENCHMARK(BM_GroupBy)->Arg(1000)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
