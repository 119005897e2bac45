#include "data_etl_engine/detail/text.hpp"
#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_crack(Console& out, std::string_view path) {
  using data_etl_engine::detail::format_fixed;
  out.banner(Style::BoldBrightYellow, "⚡ [BRANNOWAY CSV CRACKER (FA1)]");
  // The path only labels the report: the text cracked is always the built-in sample.
  const auto result =
      data_etl_engine::ingest::crack_csv(path, data_etl_engine::ingest::CRACK_SAMPLE_CSV);
  out.report_line("  - Target: ", result.target, Style::Cyan);
  out.report_line("  - Rows Parsed: ", format_uint(result.row_count), Style::Green);
  out.report_line("  - Columns: ", format_uint(result.column_count), Style::Green);
  out.report_line("  - Duration: ", format_fixed(result.duration_ms, 2), std::nullopt, " ms");
  out.report_line("  - Throughput: ", format_fixed(result.throughput_mb_s, 2), std::nullopt,
                  " MB/s");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
