// A program that calls the two engines whose hash tables are seeded from the system's random
// source (getrandom or /dev/urandom on Linux, rand_s or BCryptGenRandom on Windows), so that it
// links only where the package names every system library those need.
//
//   seeded_tables    the built-in commit log replayed, and the sales table grouped by region
#include <cstdio>
#include <data_etl_engine/lakehouse/columnar_batch.hpp>
#include <data_etl_engine/lakehouse/delta_iceberg_manifest.hpp>
#include <data_etl_engine/lakehouse/sql_query_planner.hpp>
#include <string_view>

int main() {
  namespace lakehouse = data_etl_engine::lakehouse;
  const lakehouse::DeltaTableSnapshot snapshot =
      lakehouse::replay_delta_log(lakehouse::SAMPLE_DELTA_LOG);
  for (const std::string_view path : snapshot.active_files) {
    std::printf("live: %.*s\n", static_cast<int>(path.size()), path.data());
  }
  lakehouse::SqlQueryPlanner planner;
  planner.register_table(lakehouse::SALES_LEDGER_SAMPLE.name,
                         lakehouse::build_sample_table(lakehouse::SALES_LEDGER_SAMPLE));
  const auto records = planner.execute_group_by("sales_ledger", "region", "amount");
  if (!records) return 1;
  for (const lakehouse::AggregationRecord& record : *records) {
    std::printf("%s: %.0f\n", record.group_key.c_str(), record.sum);
  }
  return 0;
}
