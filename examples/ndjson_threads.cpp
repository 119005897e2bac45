// The engines never start a thread; a program with cores to spare splits the work itself. This
// one reads an NDJSON file whole, cuts it at line feeds into one part per thread, has each of
// its own threads call extract_key_values on its part, and joins the results in order: the
// answer one call on the whole text gives, in less time on several cores.
//
//   ndjson_threads events.ndjson KEY THREADS   lines, then every value of KEY, one per line
//
// The parts give the one-call answer only when the whole text is valid UTF-8: one call gives
// nothing at all for a text that is not, where the parts without the fault would still give
// their lines and values. So the text is checked first.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <data_etl_engine/ingest/ndjson_streamer.hpp>
#include <data_etl_engine/text_scan.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// `text` cut into at most `count` parts of about equal size, each ending just after a line feed
// (the last one at the text's end). No line, and so no key or value, is split between parts.
std::vector<std::string_view> parts_at_line_feeds(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t part = 1; part <= count && begin < text.size(); ++part) {
    std::size_t end = text.size();
    if (part < count) {
      const std::size_t line_feed = text.find('\n', std::max(begin, text.size() / count * part));
      if (line_feed != std::string_view::npos) end = line_feed + 1;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 0;
  const std::string_view count = argc == 4 ? argv[3] : "";
  if (argc != 4 ||
      std::from_chars(count.data(), count.data() + count.size(), threads).ptr !=
          count.data() + count.size() ||
      threads == 0) {
    std::cerr << "usage: ndjson_threads FILE.ndjson KEY THREADS\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "ndjson_threads: cannot open " << argv[1] << "\n";
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string_view key = argv[2];

  std::vector<data_etl_engine::ingest::NdjsonExtract> found;
  if (data_etl_engine::is_valid_utf8(data)) {
    const std::vector<std::string_view> parts = parts_at_line_feeds(data, threads);
    found.resize(parts.size());
    std::vector<std::thread> workers;
    // Each thread writes its own result only; the engines keep no state, so nothing is shared.
    for (std::size_t part = 0; part < parts.size(); ++part) {
      workers.emplace_back([&, part] {
        found[part] = data_etl_engine::ingest::extract_key_values(parts[part], key);
      });
    }
    for (std::thread& worker : workers) worker.join();
  }

  std::uint64_t lines = 0;
  std::uint64_t values = 0;
  for (const auto& part : found) {
    lines += part.total_lines;
    values += part.matched_count;
  }
  std::printf("lines: %llu\nvalues: %llu\n", static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(values));
  for (const auto& part : found) {
    for (const std::string_view value : part.matched_values) {
      std::printf("%.*s\n", static_cast<int>(value.size()), value.data());
    }
  }
  return 0;
}
