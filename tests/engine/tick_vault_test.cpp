/*
 * Checks the generated tick series at its ends and the sizes that ingest_ticks reports for series
 * of several lengths. Doubles are compared exactly, so the way a price is computed matters as well
 * as its rough value.
 */
#include "data_etl_engine/ingest/tick_vault.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace data_etl_engine::ingest;

TEST(TickVault, GeneratesTheSeriesFromTheIndex) {
  const std::vector<Tick> series = generate_tick_series();
  ASSERT_EQ(series.size(), 10000U);
  EXPECT_EQ(series.front().timestamp, 1730000000000000000ULL);
  // 9999 steps of 5,000,000 after the first timestamp, which add up to 49,995,000,000.
  EXPECT_EQ(series.back().timestamp, 1730000049995000000ULL);
  EXPECT_EQ(series.front().price, 52400.0);
  EXPECT_EQ(series[1].price, 52400.1);
  // Computed from i, not by adding 0.1 repeatedly (which would end at 53399.89999998545).
  EXPECT_EQ(series.back().price, 53399.9);
  for (const Tick& tick : {series.front(), series.back()}) {
    EXPECT_EQ(tick.symbol, "BANKNIFTY");
    EXPECT_EQ(tick.quantity, 15);
    EXPECT_EQ(tick.bid, 52399.0);
    EXPECT_EQ(tick.ask, 52401.0);
  }
}

TEST(TickVault, SizesSeriesInBothForms) {
  struct Case {
    std::string_view name;
    std::vector<Tick> ticks;
    std::uint64_t raw;
    std::uint64_t compressed;
    double ratio;
  };
  // Each tick counts 64 raw bytes, and the compressed size is a tenth of the total but no less
  // than 64: 1000 ticks give 6400, while two ticks, 128 bytes raw, give 64 and a ratio of 2. An
  // empty series has size 0, and its ratio is 1.0 instead of a division by zero.
  const Case cases[] = {
      {"generated series", generate_tick_series(), 640000, 64000, 10.0},
      {"the demo tick", {DEMO_TICK}, 64, 64, 1.0},
      {"raw size ignores the symbol's length",
       {DEMO_TICK, Tick{"BANKNIFTY", 1, 1.0, 1, 1.0, 1.0}},
       128,
       64,
       2.0},
      {"a larger series", std::vector<Tick>(1000, DEMO_TICK), 64000, 6400, 10.0},
      {"no ticks", {}, 0, 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VaultSummary summary = ingest_ticks(c.ticks);
    EXPECT_EQ(summary.tick_count, c.ticks.size());
    EXPECT_EQ(summary.raw_bytes, c.raw);
    EXPECT_EQ(summary.compressed_bytes, c.compressed);
    EXPECT_EQ(summary.compression_ratio, c.ratio);
  }
}

}  // namespace
