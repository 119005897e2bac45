// Replay of a generated commit log of 1,000,000 lines: adds with distinct paths, every fourth
// line a remove of an earlier path, some commit_info, some unknown members holding nested
// objects and arrays.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

namespace {

constexpr std::size_t LINES = 1'000'000;

struct Log {
  std::string text;
  std::vector<std::string_view> lines;
  std::size_t bytes = 0;
};

const Log& commit_log() {
  static const Log log = [] {
    std::vector<std::string> lines;
    lines.reserve(LINES);
    std::size_t added = 0;
    for (std::size_t i = 0; i < LINES; ++i) {
      std::string line;
      if (i % 4 == 3) {
        line = R"({"remove":{"path":"part-)" + std::to_string(added / 2) +
               R"(.snappy.parquet","deletion_timestamp_ms":)" + std::to_string(1730000000 + i) +
               "}}";
      } else {
        line = R"({"add":{"path":"part-)" + std::to_string(added++) +
               R"(.snappy.parquet","size_bytes":)" + std::to_string(4096 + i % 1000) +
               R"(,"modification_time_ms":)" + std::to_string(1730000000 + i) +
               R"(,"data_change":true)";
        if (i % 3 == 0) {
          line += R"(,"stats":{"numRecords":100,"minValues":{"id":1,"tags":["a","b"]}})";
        }
        line += '}';
        if (i % 10 == 0) {
          line += R"(,"commit_info":{"version":)" + std::to_string(i) +
                  R"(,"operation":"WRITE","timestamp_ms":1730000000})";
        }
        if (i % 7 == 0) line += R"(,"protocol":{"readers":[1,2,[3]],"flags":{"x":null}})";
        line += '}';
      }
      lines.push_back(std::move(line));
    }
    Log built;
    for (const auto& line : lines) built.bytes += line.size();
    built.text.reserve(built.bytes);
    for (const auto& line : lines) built.text += line;
    std::size_t at = 0;
    for (const auto& line : lines) {
      built.lines.emplace_back(built.text.data() + at, line.size());
      at += line.size();
    }
    return built;
  }();
  return log;
}

// The floor of a reader built on nlohmann's SAX interface: every line parsed by a handler that
// accepts every event and keeps nothing.
struct AcceptAll {
  using Json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool key(Json::string_t&) { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

void BM_BaselineSaxOnly(benchmark::State& state) {
  const Log& log = commit_log();
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const std::string_view line : log.lines) {
      AcceptAll handler;
      if (nlohmann::json::sax_parse(line.begin(), line.end(), &handler)) ++parsed;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.bytes));
}
BENCHMARK(BM_BaselineSaxOnly)->Unit(benchmark::kMillisecond);

void BM_ReplayDeltaLog(benchmark::State& state) {
  const Log& log = commit_log();
  for (auto _ : state) {
    const auto snapshot = data_etl_engine::lakehouse::replay_delta_log(log.lines);
    benchmark::DoNotOptimize(snapshot.total_size_bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.bytes));
}
BENCHMARK(BM_ReplayDeltaLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
