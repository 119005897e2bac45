/*
 * Generates a tick series in memory, passes it to the vault in one call, and prints the count,
 * sizes and ratio from the summary that comes back.
 */
#include "data_etl_engine/ingest/tick_vault.hpp"
#include "data_etl_engine/text.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_ticks(Console& out) {
  using data_etl_engine::format_fixed;
  using data_etl_engine::format_uint;
  namespace ingest = data_etl_engine::ingest;
  out.banner(Style::BoldBrightYellow, "⏱️ [TICK PARQUET VAULT (RF14/FA14)]");
  const std::vector<ingest::Tick> series = ingest::generate_tick_series();
  const ingest::VaultSummary summary = ingest::ingest_ticks(series);
  out.item("Ingested Ticks: ", Style::Green, format_uint(summary.tick_count));
  // KB are 1024 bytes and the remainder is dropped; the ratio is the vault's own figure.
  out.item("Uncompressed Memory: ", format_uint(summary.raw_bytes / 1024), " KB");
  // Whole-number division: 2,047 bytes print as 1 KB, and anything under 1,024 as 0 KB.
  out.item("Columnar Compressed: ", format_uint(summary.compressed_bytes / 1024), " KB");
  out.item("Compression Ratio: ", format_fixed(summary.compression_ratio, 1), "x");
  // No path here builds a RunError, so the caller gets an empty result every time.
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
