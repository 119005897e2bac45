// Sizes a series of market ticks as plain records and in the vault's columnar compressed form.
// The vault keeps nothing: it reads the ticks and returns the figures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data_etl_engine/export.hpp"

namespace data_etl_engine::ingest {

struct Tick {
  std::string symbol;
  std::uint64_t timestamp = 0;  // nanoseconds since the Unix epoch in the generated series
  double price = 0.0;
  std::int64_t quantity = 0;
  double bid = 0.0;
  double ask = 0.0;
};

// What one tick counts for uncompressed, however long its symbol.
inline constexpr std::uint64_t TICK_RECORD_BYTES = 64;
inline constexpr std::size_t GENERATED_TICKS = 10'000;

inline const Tick DEMO_TICK = {"NIFTY", 1730000000, 24500.0, 50, 24499.0, 24501.0};

struct VaultSummary {
  std::uint64_t tick_count = 0;
  std::uint64_t raw_bytes = 0;  // tick_count × TICK_RECORD_BYTES
  std::uint64_t compressed_bytes = 0;
  double compression_ratio = 0.0;  // raw_bytes ÷ compressed_bytes; 1.0 for no ticks
};

// GENERATED_TICKS ticks of "BANKNIFTY", 5 ms apart from 1,730,000,000 s, prices rising by 0.1.
// Throws std::bad_alloc when memory runs out. Safe to call from several threads at once.
[[nodiscard]] DATA_ETL_ENGINE_API std::vector<Tick> generate_tick_series();

// The sizes of `ticks` (borrowed for the call) as plain records and compressed. Throws nothing;
// constant time (only their count is read), no memory taken. Safe to call from several threads
// at once.
[[nodiscard]] DATA_ETL_ENGINE_API VaultSummary ingest_ticks(std::span<const Tick> ticks) noexcept;

}  // namespace data_etl_engine::ingest
