#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_query(Console& out, std::string_view group_by) {
  namespace lakehouse = data_etl_engine::lakehouse;
  out.banner(Style::BoldBrightGreen, "⚡ [VECTORIZED SQL STUDIO & CHART VISUALIZER (FB1/FB2)]");
  const lakehouse::SampleTable& sample = lakehouse::SALES_LEDGER_SAMPLE;
  lakehouse::SqlQueryPlanner planner;
  planner.register_table(sample.name, lakehouse::build_sample_table(sample));
  // A missing table charts as no records; it is not an error.
  const auto records = planner.execute_group_by(sample.name, group_by, sample.number_column)
                           .value_or(std::vector<lakehouse::AggregationRecord>{});
  out.write(lakehouse::render_query_chart(records, lakehouse::QUERY_CHART_WIDTH));
  out.write('\n');
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
