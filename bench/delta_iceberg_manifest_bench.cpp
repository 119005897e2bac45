// Replay of a generated commit log of 1,000,000 lines: adds with distinct paths, every fourth
// line a remove of an earlier path, some commit_info, some unknown members holding nested
// objects and arrays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench_support.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

namespace {

constexpr std::size_t LINES = 1'000'000;

struct Log {
  std::string text;
  std::vector<std::string_view> lines;
  std::size_t bytes = 0;
};

// `lines` laid one after another in one text, with a view of each.
Log log_of(const std::vector<std::string>& lines) {
  Log log;
  for (const auto& line : lines) log.bytes += line.size();
  log.text.reserve(log.bytes);
  for (const auto& line : lines) log.text += line;
  std::size_t at = 0;
  for (const auto& line : lines) {
    log.lines.emplace_back(log.text.data() + at, line.size());
    at += line.size();
  }
  return log;
}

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
    return log_of(lines);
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

std::size_t sax_only(const Log& log) {
  std::size_t parsed = 0;
  for (const std::string_view line : log.lines) {
    AcceptAll handler;
    if (nlohmann::json::sax_parse(line.begin(), line.end(), &handler)) ++parsed;
  }
  return parsed;
}

// The naive replay: a value tree per line and the live paths in a std::unordered_set.
std::size_t naive_replay(const Log& log) {
  std::unordered_set<std::string> live;
  for (const std::string_view line : log.lines) {
    const auto document = nlohmann::json::parse(line, nullptr, false);
    if (document.is_discarded() || !document.is_object()) continue;
    if (const auto add = document.find("add"); add != document.end() && add->is_object()) {
      live.insert(add->at("path").get<std::string>());
    }
    if (const auto remove = document.find("remove");
        remove != document.end() && remove->is_object()) {
      live.erase(remove->at("path").get<std::string>());
    }
  }
  return live.size();
}

// Each iteration runs the two floors and the replay on the same log, one after the other, so
// the ratios are read from one run on a noisy machine: against the bare SAX parse (a reader on
// it can do no better) and against the naive replay.
void BM_ReplayDeltaLog(benchmark::State& state) {
  const Log& log = commit_log();
  const auto [sax_ms, naive_ms, replay_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(sax_only(log)); },
      [&] { benchmark::DoNotOptimize(naive_replay(log)); },
      [&] {
        benchmark::DoNotOptimize(
            data_etl_engine::lakehouse::replay_delta_log(log.lines).total_size_bytes);
      });
  state.counters["vs_sax_parse"] = replay_ms / sax_ms;
  state.counters["vs_naive_replay"] = replay_ms / naive_ms;
  state.counters["replay_MiB_s"] = static_cast<double>(state.iterations()) *
                                   static_cast<double>(log.bytes) / 1048576.0 /
                                   (replay_ms / 1000.0);
}
BENCHMARK(BM_ReplayDeltaLog)->Unit(benchmark::kMillisecond)->Iterations(3);

// Years of a log that adds and removes the same file: 200,000 add and remove pairs of one
// 4 KiB path, beside as many pairs of distinct paths. Nothing is live at the end of either, so
// the memory a replay holds must follow what is live, not how long the log is: a few words per
// line within a bounded window, never the paths' bytes.
void BM_ChurnBesideDistinctPaths(benchmark::State& state) {
  const auto make_log = [](bool same_path) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 200'000; ++i) {
      std::string path = same_path ? "" : std::to_string(i);
      path.resize(4096, 'p');
      lines.push_back(R"({"add":{"path":")" + path +
                      R"(","size_bytes":1,"modification_time_ms":1,"data_change":true}})");
      lines.push_back(R"({"remove":{"path":")" + path + R"(","deletion_timestamp_ms":1}})");
    }
    return log_of(lines);
  };
  static const Log churn = make_log(true);
  static const Log distinct = make_log(false);
  double churn_ms = 0;
  double distinct_ms = 0;
  double peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(data_etl_engine::lakehouse::replay_delta_log(distinct.lines));
    distinct_ms += bench::ms_since(start);
    peak = static_cast<double>(bench::peak_growth([&] {
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(data_etl_engine::lakehouse::replay_delta_log(churn.lines));
      churn_ms += bench::ms_since(start);
    }));
  }
  state.counters["churn_vs_distinct"] = churn_ms / distinct_ms;
  state.counters["churn_peak_MiB"] = peak / 1048576.0;
}
BENCHMARK(BM_ChurnBesideDistinctPaths)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten files, each added and then removed in turn, as a table's log names them for years: with
// their paths spelled plainly, and spelled with `\/` as many JSON writers spell a slash, which
// the replay must decode and keep a copy of. The copies must follow the live set and the
// window as the plain paths' notes do, however long the log: the peaks at 1,000,000 and at
// 4,000,000 lines stay close, and the escaped log's close to the plain one's.
void BM_EscapedChurnBesidePlain(benchmark::State& state) {
  const auto make_log = [](std::size_t count, bool escaped) {
    std::vector<std::string> lines;
    const std::string slash = escaped ? R"(\/)" : "/";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = "warehouse" + slash + "events" + slash + "part-0000" +
                               std::to_string(i / 2 % 10) + ".parquet";
      lines.push_back(i % 2 == 0
                          ? R"({"add":{"path":")" + path +
                                R"(","size_bytes":1,"modification_time_ms":1,"data_change":true}})"
                          : R"({"remove":{"path":")" + path + R"(","deletion_timestamp_ms":1}})");
    }
    return log_of(lines);
  };
  const auto count = static_cast<std::size_t>(state.range(0));
  const Log plain = make_log(count, false);
  const Log escaped = make_log(count, true);
  double plain_ms = 0;
  double escaped_ms = 0;
  double plain_peak = 0;
  double escaped_peak = 0;
  for (auto _ : state) {
    plain_peak = static_cast<double>(bench::peak_growth([&] {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(data_etl_engine::lakehouse::replay_delta_log(plain.lines));
      plain_ms += bench::ms_since(start);
    }));
    escaped_peak = static_cast<double>(bench::peak_growth([&] {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(data_etl_engine::lakehouse::replay_delta_log(escaped.lines));
      escaped_ms += bench::ms_since(start);
    }));
  }
  state.counters["escaped_vs_plain"] = escaped_ms / plain_ms;
  state.counters["plain_peak_MiB"] = plain_peak / 1048576.0;
  state.counters["escaped_peak_MiB"] = escaped_peak / 1048576.0;
}
BENCHMARK(BM_EscapedChurnBesidePlain)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
