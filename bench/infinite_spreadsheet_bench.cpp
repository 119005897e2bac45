// A window of the virtual spreadsheet should cost the same wherever it starts.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "infinite_spreadsheet.hpp"

namespace {

using brannoway_lakehouse::load_window;
using brannoway_lakehouse::SHEET_COLUMNS;

void BM_LoadWindow(benchmark::State& state) {
  const auto offset = static_cast<std::uint64_t>(state.range(0));
  const auto limit = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    auto window = load_window(SHEET_COLUMNS, offset, limit);
    benchmark::DoNotOptimize(window);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_LoadWindow)
    ->Args({0, 20})
    ->Args({99'999'980, 20})
    ->Args({0, 8192})
    ->Args({99'991'808, 8192});

}  // namespace

BENCHMARK_MAIN();
