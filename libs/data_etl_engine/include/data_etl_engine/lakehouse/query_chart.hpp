// Draws group-by records as one block of console text: a boxed title and one horizontal bar
// per record, its length proportional to the record's sum, with the sum and its share of the
// total beside it. The records are drawn in the order given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

namespace data_etl_engine::lakehouse {

inline constexpr std::uint64_t QUERY_CHART_WIDTH = 22;
inline constexpr std::uint64_t DEMO_CHART_WIDTH = 18;
inline constexpr std::string_view EMPTY_CHART_TEXT = "No aggregation records to chart.";

// `bar_width` cells are drawn for the largest sum. No records give EMPTY_CHART_TEXT; the text
// never ends with a line feed.
[[nodiscard]] std::string render_query_chart(std::span<const AggregationRecord> records, std::uint64_t bar_width);

}  // namespace data_etl_engine::lakehouse
