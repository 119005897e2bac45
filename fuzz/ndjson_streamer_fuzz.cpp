// extract_key_values on arbitrary bytes and key.
//
// Limits: max_len 65536. Why no input up to it can pass -timeout or -rss_limit_mb: the pass is
// linear in the text for any key (keys past 64 bytes are searched without comparing any byte
// twice) and only the values found are copied, so memory stays within twice the input.
#include <cstddef>
#include <cstdint>

#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "fuzz_input.hpp"
#include "lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace data_etl_engine;
  fuzz::Input input(data, size);
  // Keys past 64 bytes take the search that remembers what it has compared.
  const std::string_view key = input.take_text(100);
  const std::string_view text = input.rest();
  const ingest::NdjsonExtract result = ingest::extract_key_values(text, key);

  FUZZ_CHECK(result.target_keys.size() == 1 && result.target_keys[0] == key);
  FUZZ_CHECK(result.matched_count == result.matched_values.size());
  // At most one value per line and at most one counted line per line.
  std::size_t lines = 0;
  test_lines::for_each_line(text, [&lines](std::string_view) { ++lines; });
  FUZZ_CHECK(result.total_lines <= lines);
  FUZZ_CHECK(result.matched_count <= lines);
  for (const std::string_view value : result.matched_values) {
    FUZZ_CHECK(value.find('"') == std::string_view::npos);
    FUZZ_CHECK(value.find('\n') == std::string_view::npos);
  }

  return 0;
}
