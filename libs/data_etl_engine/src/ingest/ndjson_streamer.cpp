#include "data_etl_engine/ingest/ndjson_streamer.hpp"

#include <optional>

#include "data_etl_engine/detail/text.hpp"

namespace data_etl_engine::ingest {
namespace {

// The value after the first `"key"` on the line, if it is a string.
std::optional<std::string_view> value_in(std::string_view line, std::string_view pattern) {
  const std::size_t found = line.find(pattern);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t colon = line.find(':', found + pattern.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = detail::trim_start(line.substr(colon + 1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(1, close - 1);
}

}  // namespace

NdjsonExtract extract_key_values(std::string_view data, std::string_view key) {
  NdjsonExtract result;
  result.target_keys.emplace_back(key);
  if (!detail::is_valid_utf8(data)) return result;

  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';

  // Room for a short value per 32 bytes of input: the lists then rarely regrow, and reserved
  // memory that is never written is never touched.
  result.matched_values.reserve(data.size() / 32, data.size() / 8);

  // One pass does the extraction and the count: each line is looked at once.
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t newline = data.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? data.size() : newline;
    std::string_view line = data.substr(start, end - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    start = end + 1;

    if (!detail::trim(line).empty()) ++result.total_lines;
    if (const auto value = value_in(line, pattern)) result.matched_values.push_back(*value);
  }
  result.matched_count = result.matched_values.size();
  return result;
}

}  // namespace data_etl_engine::ingest
