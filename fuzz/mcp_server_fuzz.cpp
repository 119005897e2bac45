// handle_mcp_request on requests built from arbitrary JSON.
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: the request is
// parsed once, without recursion, and the answer is one of four fixed documents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "mcp_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Json = nlohmann::json;
  const Json document = Json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;

  brannoway_lakehouse::McpRequest request;
  request.jsonrpc = "1.0";
  const auto method = document.is_object() ? document.find("method") : document.end();
  request.method = method != document.end() && method->is_string()
                       ? method->get<std::string>()
                       : (document.is_string() ? document.get<std::string>() : "tools/call");
  const auto params = document.is_object() ? document.find("params") : document.end();
  request.params = params != document.end() ? *params : document;
  const auto id = document.is_object() ? document.find("id") : document.end();
  request.id = id != document.end() && id->is_number_integer() ? id->get<std::int64_t>()
                                                               : static_cast<std::int64_t>(size);
  const std::int64_t expected_id = request.id;
  const std::string expected_method = request.method;
  const Json expected_params = request.params;

  const brannoway_lakehouse::McpResponse response =
      brannoway_lakehouse::handle_mcp_request(std::move(request));
  FUZZ_CHECK(response.id == expected_id);
  FUZZ_CHECK(response.result.is_object());
  // The answer follows from the method and the tool's name alone, worked out here apart.
  const Json* tool = nullptr;
  if (expected_params.is_object()) {
    const auto name = expected_params.find("name");
    if (name != expected_params.end() && name->is_string()) tool = &*name;
  }
  if (expected_method == "tools/list") {
    FUZZ_CHECK(response.result.size() == 1 && response.result.at("tools").size() == 2);
  } else if (expected_method != "tools/call") {
    FUZZ_CHECK((response.result == Json{{"error", "Unsupported method"}}));
  } else if (tool != nullptr && *tool == "lakehouse_sql_query") {
    FUZZ_CHECK(response.result.at("rows_aggregated") == 500000U);
  } else if (tool != nullptr && *tool == "lakehouse_schema_profile") {
    FUZZ_CHECK(response.result.at("table") == "customer_orders");
  } else {
    FUZZ_CHECK((response.result == Json{{"error", "Unknown tool"}}));
  }
  return 0;
}
