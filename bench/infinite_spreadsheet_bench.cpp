// A window of the virtual spreadsheet should cost the same wherever it starts, and the sheet
// report should stream rows at the speed of memory.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "console.hpp"
#include "infinite_spreadsheet.hpp"
#include "runners.hpp"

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

// Counts what it is given and keeps nothing, as /dev/null does.
class CountingSink final : public brannoway_lakehouse::OutputSink {
 public:
  std::optional<brannoway_lakehouse::WriteFailure> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return std::nullopt;
  }
  std::uint64_t bytes_ = 0;
};

// The whole `sheet` report, table and all, into a sink that discards it: rows and bytes per
// second of the stream that `sheet --limit 100000000 > /dev/null` produces.
void BM_SheetReport(benchmark::State& state) {
  const auto offset = static_cast<std::uint64_t>(state.range(0));
  const auto limit = static_cast<std::uint64_t>(state.range(1));
  CountingSink sink;
  for (auto _ : state) {
    brannoway_lakehouse::Console out(sink, false);
    benchmark::DoNotOptimize(brannoway_lakehouse::run_sheet(out, offset, limit));
    out.flush();
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes_));
}
BENCHMARK(BM_SheetReport)->Args({0, 1'000'000})->Args({99'000'000, 1'000'000});

}  // namespace

BENCHMARK_MAIN();
