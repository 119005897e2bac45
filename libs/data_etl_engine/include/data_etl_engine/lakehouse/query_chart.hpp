// Turns group-by records into a ready-to-print text: a box with the title, then a bar per
// record scaled so that the largest sum fills the width, followed by the sum and its
// percentage of all the sums. Records appear in the order the caller passes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

namespace data_etl_engine::lakehouse {

inline constexpr std::uint64_t QUERY_CHART_WIDTH = 22;
inline constexpr std::uint64_t DEMO_CHART_WIDTH = 18;
inline constexpr std::string_view EMPTY_CHART_TEXT = "No aggregation records to chart.";

// `bar_width` cells are drawn for the largest sum. No records give EMPTY_CHART_TEXT; the text
// never ends with a line feed. Time and memory linear in the records' keys plus bar_width per
// record. Throws std::bad_alloc when memory runs out, std::length_error for a text that cannot
// be held. Safe to call from several threads at once.
[[nodiscard]] DATA_ETL_ENGINE_API std::string render_query_chart(
    std::span<const AggregationRecord> records, std::uint64_t bar_width);

}  // namespace data_etl_engine::lakehouse
