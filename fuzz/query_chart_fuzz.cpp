// render_query_chart on arbitrary records (any doubles, any UTF-8 keys, widths up to 1,000).
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: at most 16
// records with keys of 20 bytes and bars of at most 1,000 cells: a chart of at most 16 lines of a
// few KiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace data_etl_engine::lakehouse;
  fuzz::Input input(data, size);
  const std::uint64_t width = input.take<std::uint16_t>() % 1001;
  const std::size_t count = input.take<std::uint8_t>() % 17;
  std::vector<AggregationRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view raw = input.take_text(20);
    std::string key = data_etl_engine::is_valid_utf8(raw) ? std::string(raw) : "?";
    const double sum = input.take<double>();
    records.push_back({key, 1, sum, sum, sum, sum});
  }
  const std::string chart = render_query_chart(records, width);
  if (records.empty()) {
    FUZZ_CHECK(chart == EMPTY_CHART_TEXT);
  } else {
    // Keys are printed as they are, so a line feed inside one adds a line.
    std::size_t key_line_feeds = 0;
    for (const auto& record : records) {
      key_line_feeds += static_cast<std::size_t>(
          std::count(record.group_key.begin(), record.group_key.end(), '\n'));
    }
    FUZZ_CHECK(static_cast<std::size_t>(std::count(chart.begin(), chart.end(), '\n')) ==
               records.size() + 3 + key_line_feeds);
    FUZZ_CHECK(data_etl_engine::is_valid_utf8(chart));
  }
  return 0;
}
