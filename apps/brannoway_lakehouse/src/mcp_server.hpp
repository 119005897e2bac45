// Answers JSON-RPC 2.0 requests in the shape agents use to list and call tools. Two tools are
// offered, both answering with fixed documents; failures are reported inside `result` as an
// "error" member, never as an error value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace brannoway_lakehouse {

struct McpRequest {
  std::string jsonrpc;  // never examined
  std::string method;
  nlohmann::json params;
  std::int64_t id = 0;
};

struct McpResponse {
  std::string jsonrpc;    // always "2.0"
  nlohmann::json result;  // always an object
  std::int64_t id = 0;    // the request's
};

[[nodiscard]] McpResponse handle_mcp_request(McpRequest request);

// The one request the program builds: a call of "lakehouse_sql_query".
extern const McpRequest SAMPLE_TOOL_CALL;

}  // namespace brannoway_lakehouse
