#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult run_query(Console& out, std::string_view group_by) {
  namespace lakehouse = data_etl_engine::lakehouse;
  out.banner(Style::BoldBrightGreen, "⚡ [VECTORIZED SQL STUDIO & CHART VISUALIZER (FB1/FB2)]");
  lakehouse::SqlQueryPlanner planner;
  planner.register_table("sales_ledger",
                         lakehouse::build_sample_table(lakehouse::SALES_LEDGER_SAMPLE));
  // A missing table charts as no records; it is not an error.
  const auto records = planner.execute_group_by("sales_ledger", group_by, "amount")
                           .value_or(std::vector<lakehouse::AggregationRecord>{});
  out.write(lakehouse::render_query_chart(records, lakehouse::QUERY_CHART_WIDTH));
  out.write('\n');
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
