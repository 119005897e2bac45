// What a program that uses the engine library looks like: it reads a CSV or NDJSON file whole
// and prints what the engine found, the time the call took and the throughput.
//
//   engine_report data.csv            rows and columns of the file's CSV
//   engine_report events.ndjson KEY   lines, and the string values of KEY
#include <chrono>
#include <cstdio>
#include <data_etl_engine/ingest/csv_cracker.hpp>
#include <data_etl_engine/ingest/ndjson_streamer.hpp>
#include <data_etl_engine/version.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Runs `call` once, prints how long it took and the input's MiB per second, and returns what
// the call returned.
template <typename Call>
auto timed(std::size_t bytes, Call call) {
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("time: %.3f ms\n", seconds.count() * 1000.0);
  std::printf("throughput: %.1f MiB/s\n",
              seconds.count() > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds.count() : 0.0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view path = argc > 1 ? argv[1] : "";
  const bool ndjson = ends_with(path, ".ndjson") || ends_with(path, ".jsonl");
  if (argc != (ndjson ? 3 : 2) || !(ndjson || ends_with(path, ".csv"))) {
    std::cerr << "usage: engine_report FILE.csv | engine_report FILE.ndjson KEY\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "engine_report: cannot open " << path << "\n";
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::printf("data_etl_engine %s\n", data_etl_engine::VERSION);
  std::printf("bytes: %zu\n", data.size());
  if (ndjson) {
    const auto found = timed(
        data.size(), [&] { return data_etl_engine::ingest::extract_key_values(data, argv[2]); });
    std::printf("lines: %llu\n", static_cast<unsigned long long>(found.total_lines));
    std::printf("values: %llu\n", static_cast<unsigned long long>(found.matched_count));
    if (!found.matched_values.empty()) {
      const std::string first(found.matched_values[0]);
      std::printf("first value: %s\n", first.c_str());
    }
  } else {
    const auto cracked =
        timed(data.size(), [&] { return data_etl_engine::ingest::crack_csv(path, data); });
    std::printf("rows: %llu\n", static_cast<unsigned long long>(cracked.row_count));
    std::printf("columns: %llu\n", static_cast<unsigned long long>(cracked.column_count));
  }
  return 0;
}
