/*
 * Extracts one key's values from a built-in NDJSON sample and prints the line count, the key and
 * the matches.
 */
#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "data_etl_engine/text.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_ndjson(Console& out, std::string_view key) {
  namespace ingest = data_etl_engine::ingest;
  out.banner(Style::BoldBrightMagenta, "🌊 [NDJSON 10GB STREAM SPLITTER (FA7)]");
  const auto result = ingest::extract_key_values(ingest::NDJSON_SAMPLE, key);
  out.item("Total Stream Lines: ", data_etl_engine::format_uint(result.total_lines));
  // The key as typed, not the engine's copy of it.
  out.item("Target Key Extracted: ", Style::Cyan, key);
  // A key without matches is not treated as an error: this line is still printed and the run
  // succeeds.
  out.item("Matched Values: ", format_text_list(result.matched_values));
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
