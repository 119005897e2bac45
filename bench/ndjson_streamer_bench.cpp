// Key extraction against a bare memchr split of the same buffer into lines, with every scan
// kernel the processor has.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

const std::string& input() {
  static const std::string text = [] {
    constexpr std::array<std::string_view, 5> CITIES = {"Pune", "Mumbai", "Delhi", "Chennai",
                                                        "Bangalore"};
    return bench::ndjson_of_harness_shape(INPUT_BYTES, 11, CITIES, 0, 5000);
  }();
  return text;
}

// Each iteration runs the floor and the extraction on the same input, one after the other, so
// the ratio is read from one run on a noisy machine.
void BM_ExtractKeyValues(benchmark::State& state) {
  const std::string& text = input();
  bench::use_kernel_of(state);
  const auto [floor_ms, engine_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(bench::memchr_lines(text)); },
      [&] {
        benchmark::DoNotOptimize(
            data_etl_engine::ingest::extract_key_values(text, "user_id").matched_count);
      });
  state.counters["vs_floor"] = engine_ms / floor_ms;
  state.counters["MiB_s"] = static_cast<double>(state.iterations()) *
                            static_cast<double>(text.size()) / 1048576.0 / (engine_ms / 1000.0);
}
BENCHMARK(BM_ExtractKeyValues)
    ->Apply(bench::each_kernel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// A long key beside an 8-byte one on the same text: 2 MiB of one byte with keys of that byte
// (every place a candidate, every comparison a near miss), then the ordinary lines with keys
// that are not there. The search must stay linear in the text whatever the key.
void BM_LongKeyBesideShortKey(benchmark::State& state) {
  static const std::string run(std::size_t{2} << 20, 'a');
  const bool ordinary = state.range(0) == 1;
  const std::string_view text =
      ordinary ? std::string_view(input()).substr(0, std::size_t{32} << 20) : run;
  const std::string short_key(8, ordinary ? 'q' : 'a');
  const std::string long_key(std::size_t{32} << 10, ordinary ? 'q' : 'a');
  const auto [short_ms, long_ms] = bench::time_each(
      state,
      [&] {
        benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(text, short_key));
      },
      [&] {
        benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(text, long_key));
      });
  state.SetLabel(ordinary ? "ordinary lines" : "one repeated byte");
  state.counters["short_key_ms"] = short_ms / static_cast<double>(state.iterations());
  state.counters["long_vs_short"] = long_ms / short_ms;
}
BENCHMARK(BM_LongKeyBesideShortKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Texts where a key's candidates are everywhere, against plain lines, per byte, in the same
// iteration: one 32 MiB line of one byte with keys of that byte (1 to 64 bytes, compared at
// each candidate, and 65 bytes to 32 KiB, confirmed without comparing a byte twice), and a
// periodic text, `"ab` over and over, with a key of the same period, so that every quote is a
// candidate and every candidate matches as far as the text goes. The cost per byte must stay
// within a small multiple of plain lines', whatever the key.
void BM_CandidatesEverywhere(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{32} << 20;
  static const std::string run(BYTES, 'a');
  static const std::string periodic = [] {
    std::string text;
    text.reserve(BYTES + 3);
    while (text.size() < BYTES) text += "\"ab";
    return text;
  }();
  const bool is_periodic = state.range(0) == 1;
  const auto key_size = static_cast<std::size_t>(state.range(1));
  const std::string_view plain = std::string_view(input()).substr(0, BYTES);
  const std::string_view text = is_periodic ? periodic : run;
  std::string key;
  if (is_periodic) {
    while (key.size() < key_size) key += "ab\"";
    key.resize(key_size);
  } else {
    key.assign(key_size, 'a');
  }
  const auto [plain_ms, text_ms] = bench::time_each(
      state,
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(plain, "city")); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(text, key)); });
  state.SetLabel(is_periodic ? "periodic text and key" : "one repeated byte");
  state.counters["vs_plain_per_byte"] =
      (text_ms / static_cast<double>(text.size())) / (plain_ms / static_cast<double>(plain.size()));
}
BENCHMARK(BM_CandidatesEverywhere)
    ->ArgsProduct({{0, 1}, {1, 8, 40, 64, 65, 1024, 32 << 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Values that fill nearly the whole text, past the room taken for them up front (a quarter of
// the text), against plain lines, per byte, in the same iteration: the values of run after run
// are appended to a list that must then grow, and growing it must not copy it all each time.
// 32 MiB and 128 MiB, so that a cost that grows faster than the text shows as a ratio that does.
void BM_ValuesFillTheText(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  static const std::string line = "{\"k\":\"" + std::string(400, 'v') + "\"}\n";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  const std::string_view plain = std::string_view(input()).substr(0, bytes);
  const auto [plain_ms, text_ms] = bench::time_each(
      state,
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(plain, "city")); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::extract_key_values(text, "k")); });
  state.counters["vs_plain_per_byte"] =
      (text_ms / static_cast<double>(text.size())) / (plain_ms / static_cast<double>(plain.size()));
}
BENCHMARK(BM_ValuesFillTheText)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
