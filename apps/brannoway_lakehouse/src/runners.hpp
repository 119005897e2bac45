// One runner per subcommand: each prints its banner, runs its engine once on built-in input
// and prints the figures. A runner returns nothing on success, or its error, which
// program.cpp's exit_status writes to standard error and turns into status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

namespace brannoway_lakehouse {

// A runner's failure: the message printed after "Error: " on standard error.
struct RunError {
  std::string message;
};
using RunResult = std::optional<RunError>;

[[nodiscard]] RunResult run_demo(Console& out);
[[nodiscard]] RunResult run_crack(Console& out, std::string_view path);
[[nodiscard]] RunResult run_iceberg(Console& out);
[[nodiscard]] RunResult run_ndjson(Console& out, std::string_view key);
[[nodiscard]] RunResult run_query(Console& out, std::string_view group_by);
[[nodiscard]] RunResult run_sheet(Console& out, std::uint64_t offset, std::uint64_t limit);
[[nodiscard]] RunResult run_ticks(Console& out);
[[nodiscard]] RunResult run_mcp(Console& out);

// The group-by of a built-in sample table by `group_column` over its number column, drawn as
// the query chart with bars of up to `bar_width` cells: what `query` and the demo show.
[[nodiscard]] std::string chart_of_sample(const data_etl_engine::lakehouse::SampleTable& sample,
                                          std::string_view group_column, std::uint64_t bar_width);

struct McpResponse;
// The printing half of run_mcp: the result as pretty JSON, or the JSON writer's error.
[[nodiscard]] RunResult report_mcp_response(Console& out, const McpResponse& response);

}  // namespace brannoway_lakehouse
