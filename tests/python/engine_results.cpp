// Prints what the engines give on the built-in samples, one JSON document, for the Python tests
// to compare the module's results with: the module must give what C++ callers get.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "data_etl_engine/ingest/tick_vault.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

namespace {

// Starts from an explicit array, so an empty list prints as [] and not as null. Each view is
// copied into a string the JSON owns.
nlohmann::json texts_of(const data_etl_engine::TextList& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string_view text : list) out.push_back(std::string(text));
  return out;
}

}  // namespace

int main() {
  namespace ingest = data_etl_engine::ingest;
  namespace lakehouse = data_etl_engine::lakehouse;
  nlohmann::json out;

  const auto cracked = ingest::crack_csv("sample.csv", ingest::CRACK_SAMPLE_CSV);
  out["crack"]["rows"] = cracked.row_count;
  out["crack"]["columns"] = cracked.column_count;
  for (const lakehouse::Column& column : cracked.batch.columns) {
    // Keyed by column name, so two columns of the same name would leave only the later one.
    // std::get throws if a column holds anything but Utf8.
    out["crack"]["values"][column.name] = texts_of(std::get<lakehouse::Utf8>(column.data).values);
  }

  const auto extracted = ingest::extract_key_values(ingest::NDJSON_SAMPLE, "user_id");
  out["ndjson"]["lines"] = extracted.total_lines;
  out["ndjson"]["values"] = texts_of(extracted.matched_values);

  const auto snapshot = lakehouse::replay_delta_log(lakehouse::SAMPLE_DELTA_LOG);
  out["replay"]["files"] = texts_of(snapshot.active_files);
  out["replay"]["bytes"] = snapshot.total_size_bytes;

  lakehouse::SqlQueryPlanner planner;
  // The group-by below finds its rows under this name, so registration comes first.
  planner.register_table("sales_ledger",
                         lakehouse::build_sample_table(lakehouse::SALES_LEDGER_SAMPLE));
  const auto records = planner.execute_group_by("sales_ledger", "region", "amount");
  for (const lakehouse::AggregationRecord& record : *records) {
    // The first push turns the null entry into an array; with no records the key would be absent.
    // Each row is a six-element array read by position, so the order here must match the reader's.
    out["group_by"].push_back(
        {record.group_key, record.count, record.sum, record.avg, record.min, record.max});
  }
  out["chart"] = lakehouse::render_query_chart(*records, 22);

  const auto summary = ingest::ingest_ticks(ingest::generate_tick_series());
  // Also positional: count, raw bytes, compressed bytes, ratio.
  out["ticks"] = {summary.tick_count, summary.raw_bytes, summary.compressed_bytes,
                  summary.compression_ratio};
  // dump() without an indent gives a single line, and throws if a string is not valid UTF-8.
  std::puts(out.dump().c_str());
  return 0;
}
