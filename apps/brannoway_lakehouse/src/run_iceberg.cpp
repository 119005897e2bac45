#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_iceberg(Console& out) {
  namespace lakehouse = data_etl_engine::lakehouse;
  out.banner(Style::BoldBrightBlue, "🧊 [DELTA LAKE & APACHE ICEBERG METADATA VIEWER (FB3)]");
  const auto snapshot = lakehouse::replay_delta_log(lakehouse::SAMPLE_DELTA_LOG);
  out.report_line("  - Table Path: ", snapshot.table_path, Style::Cyan);
  out.report_line("  - Active Parquet Chunks: ", format_uint(snapshot.active_files.size()),
                  Style::Green);
  out.report_line("  - Total Table Size: ", format_uint(snapshot.total_size_bytes), std::nullopt,
                  " bytes");
  out.report_line("  - Current Commit Version: v", format_uint(snapshot.commit_version));
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
