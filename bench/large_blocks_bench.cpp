// What large blocks from allocate_large buy: a block of 256 MiB written for the first time,
// from allocate_large (huge pages where the system offers them) and from the ordinary heap.
// Fresh memory is where a whole call of the cracker spends much of its time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "data_etl_engine/detail/large_blocks.hpp"

namespace {

constexpr std::size_t BYTES = std::size_t{256} << 20;

// One byte per 4 KiB page: the page faults are the cost, not the writing.
void touch(char* block) {
  for (std::size_t at = 0; at < BYTES; at += 4096) block[at] = 1;
  benchmark::DoNotOptimize(block);
}

void BM_FirstTouchLargeBlock(benchmark::State& state) {
  for (auto _ : state) {
    auto* block = static_cast<char*>(data_etl_engine::detail::allocate_large(BYTES));
    touch(block);
    data_etl_engine::detail::deallocate_large(block, BYTES);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BYTES));
}
BENCHMARK(BM_FirstTouchLargeBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstTouchHeapBlock(benchmark::State& state) {
  for (auto _ : state) {
    const auto block = std::make_unique_for_overwrite<char[]>(BYTES);
    touch(block.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BYTES));
}
BENCHMARK(BM_FirstTouchHeapBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
