#include "data_etl_engine/detail/text.hpp"
#include "data_etl_engine/ingest/tick_vault.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_ticks(Console& out) {
  namespace ingest = data_etl_engine::ingest;
  out.banner(Style::BoldBrightYellow, "⏱️ [TICK PARQUET VAULT (RF14/FA14)]");
  const std::vector<ingest::Tick> series = ingest::generate_tick_series();
  const ingest::VaultSummary summary = ingest::ingest_ticks(series);
  out.report_line("  - Ingested Ticks: ", format_uint(summary.tick_count), Style::Green);
  // KB are 1024 bytes and the remainder is dropped; the ratio is the vault's own figure.
  out.report_line("  - Uncompressed Memory: ", format_uint(summary.raw_bytes / 1024), std::nullopt,
                  " KB");
  out.report_line("  - Columnar Compressed: ", format_uint(summary.compressed_bytes / 1024),
                  std::nullopt, " KB");
  out.report_line("  - Compression Ratio: ",
                  data_etl_engine::detail::format_fixed(summary.compression_ratio, 1), std::nullopt,
                  "x");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
