#include "data_etl_engine/ingest/tick_vault.hpp"

#include <algorithm>

namespace data_etl_engine::ingest {

std::vector<Tick> generate_tick_series() {
  std::vector<Tick> ticks;
  ticks.reserve(GENERATED_TICKS);
  for (std::size_t i = 0; i < GENERATED_TICKS; ++i) {
    // Each price comes from i directly: repeated addition of 0.1 would drift.
    ticks.push_back({"BANKNIFTY", 1'730'000'000'000'000'000ULL + i * 5'000'000ULL,
                     static_cast<double>(i) * 0.1 + 52400.0, 15, 52399.0, 52401.0});
  }
  return ticks;
}

VaultSummary ingest_ticks(std::span<const Tick> ticks) noexcept {
  VaultSummary summary;
  summary.tick_count = ticks.size();
  summary.raw_bytes = summary.tick_count * TICK_RECORD_BYTES;
  // The compressed size is a fixed stand-in: a tenth of the raw size, and never less than one
  // record, so that a short series does not come out at 0 bytes. Nothing is encoded.
  summary.compressed_bytes =
      summary.tick_count == 0 ? 0 : std::max(summary.raw_bytes / 10, TICK_RECORD_BYTES);
  // No ticks take no room in either form: the ratio is then 1.0, not 0 ÷ 0.
  summary.compression_ratio =
      summary.compressed_bytes == 0
          ? 1.0
          : static_cast<double>(summary.raw_bytes) / static_cast<double>(summary.compressed_bytes);
  return summary;
}

}  // namespace data_etl_engine::ingest
