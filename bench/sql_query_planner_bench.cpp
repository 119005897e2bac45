// The group-by against a pass that only hashes every key once: 10,000,000 rows, a Utf8 key
// with 1,000 (or 8) distinct values and a Float64 value.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>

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

void BM_BaselineHashKeys(benchmark::State& state) {
  const auto& keys =
      std::get<Utf8>(batch_with(static_cast<std::size_t>(state.range(0))).columns[0].data).values;
  for (auto _ : state) {
    std::size_t mix = 0;
    for (std::size_t row = 0; row < keys.size(); ++row) {
      mix ^= std::hash<std::string_view>{}(keys[row]);
    }
    benchmark::DoNotOptimize(mix);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ROWS));
}
BENCHMARK(BM_BaselineHashKeys)->Arg(1000)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_GroupBy(benchmark::State& state) {
  SqlQueryPlanner planner;
  planner.register_table("t", batch_with(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto records = planner.execute_group_by("t", "key", "value");
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ROWS));
}
BENCHMARK(BM_GroupBy)->Arg(1000)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
