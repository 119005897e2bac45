#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/text.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_crack(Console& out, std::string_view path) {
  using data_etl_engine::format_fixed;
  using data_etl_engine::format_uint;
  namespace ingest = data_etl_engine::ingest;
  out.banner(Style::BoldBrightYellow, "⚡ [BRANNOWAY CSV CRACKER (FA1)]");
  // Nothing is read from the path: it names the report, and the built-in sample is cracked.
  const auto result = ingest::crack_csv(path, ingest::CRACK_SAMPLE_CSV);
  out.item("Target: ", Style::Cyan, result.target);
  out.item("Rows Parsed: ", Style::Green, format_uint(result.row_count));
  out.item("Columns: ", Style::Green, format_uint(result.column_count));
  out.item("Duration: ", format_fixed(result.duration_ms, 2), " ms");
  out.item("Throughput: ", format_fixed(result.throughput_mb_s, 2), " MB/s");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
