/*
 * Replays a built-in Delta log into one snapshot and prints that snapshot's path, file count, size
 * and version. It takes no input beyond the console.
 */
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/text.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_iceberg(Console& out) {
  using data_etl_engine::format_uint;
  namespace lakehouse = data_etl_engine::lakehouse;
  out.banner(Style::BoldBrightBlue, "🧊 [DELTA LAKE & APACHE ICEBERG METADATA VIEWER (FB3)]");
  const auto snapshot = lakehouse::replay_delta_log(lakehouse::SAMPLE_DELTA_LOG);
  out.item("Table Path: ", Style::Cyan, snapshot.table_path);
  out.item("Active Parquet Chunks: ", Style::Green, format_uint(snapshot.active_files.size()));
  out.item("Total Table Size: ", format_uint(snapshot.total_size_bytes), " bytes");
  // The label ends in "v", so version 3 would print as "v3" with no space between.
  out.item("Current Commit Version: v", format_uint(snapshot.commit_version));
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
