// One runner per subcommand: each prints its banner, runs its engine once on built-in input
// and prints the figures. Runners return nothing on success or the error that main reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console.hpp"

namespace brannoway_lakehouse {

// A runner's failure: the message printed after "Error: " on standard error.
struct RunError {
  std::string message;
};
using RunResult = std::optional<RunError>;

RunResult run_demo(Console& out);
RunResult run_crack(Console& out, std::string_view path);
RunResult run_iceberg(Console& out);
RunResult run_ndjson(Console& out, std::string_view key);
RunResult run_query(Console& out, std::string_view group_by);
RunResult run_sheet(Console& out, std::uint64_t offset, std::uint64_t limit);
RunResult run_ticks(Console& out);
RunResult run_mcp(Console& out);

struct McpResponse;
// The printing half of run_mcp: the result as pretty JSON, or the JSON writer's error.
RunResult report_mcp_response(Console& out, const McpResponse& response);

}  // namespace brannoway_lakehouse
