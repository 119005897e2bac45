#include "mcp_server.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

RunResult report_mcp_response(Console& out, const McpResponse& response) {
  std::string text;
  try {
    text = response.result.dump(2);
  } catch (const nlohmann::json::exception& error) {
    // The writer refuses text that is not valid UTF-8; nothing more is printed.
    return RunError{error.what()};
  }
  out.write("  - Tool Response: ");
  out.write(text);
  out.write('\n');
  return std::nullopt;
}

RunResult run_mcp(Console& out) {
  out.banner(Style::BoldBrightGreen, "🤖 [BRANNOWAY LAKEHOUSE MCP SERVER (RF4)]");
  return report_mcp_response(out, handle_mcp_request(SAMPLE_TOOL_CALL));
}

}  // namespace brannoway_lakehouse
