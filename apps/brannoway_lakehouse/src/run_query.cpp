/*
 * Charts a built-in sample table grouped by one column. chart_of_sample does the work for this
 * command and for the demo: it loads the sample into a planner, aggregates the sample's number
 * column and returns the chart as text.
 */
#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

std::string chart_of_sample(const data_etl_engine::lakehouse::SampleTable& sample,
                            std::string_view group_column, std::uint64_t bar_width) {
  namespace lakehouse = data_etl_engine::lakehouse;
  // A fresh planner for each call, so no table carries over from one chart to the next.
  lakehouse::SqlQueryPlanner planner;
  planner.register_table(sample.name, lakehouse::build_sample_table(sample));
  // The table was registered just above; were it missing, it would chart as no records.
  const auto records = planner.execute_group_by(sample.name, group_column, sample.number_column)
                           .value_or(std::vector<lakehouse::AggregationRecord>{});
  return lakehouse::render_query_chart(records, bar_width);
}

RunResult run_query(Console& out, std::string_view group_by) {
  namespace lakehouse = data_etl_engine::lakehouse;
  out.banner(Style::BoldBrightGreen, "⚡ [VECTORIZED SQL STUDIO & CHART VISUALIZER (FB1/FB2)]");
  out.write(
      chart_of_sample(lakehouse::SALES_LEDGER_SAMPLE, group_by, lakehouse::QUERY_CHART_WIDTH));
  // The helper returns only the chart, and its callers add this line feed.
  out.write('\n');
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
