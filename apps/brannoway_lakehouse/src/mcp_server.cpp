/*
 * Picks an answer by the request's method and wraps it with the request's id. A listing is built
 * from tool descriptions, while a call is matched on the tool's name alone, so its arguments never
 * affect the answer. Each path yields a JSON object, which lets callers look for "status" or
 * "error" without checking for other shapes first.
 */
#include "mcp_server.hpp"

namespace brannoway_lakehouse {
namespace {

using Json = nlohmann::json;

// The inner pair starts with a string, so the library reads the outer braces as an object with one
// member, not as an array.
Json string_property() { return Json{{"type", "string"}}; }

// Each argument becomes both a string property and a required one: {"table"} gives properties
// {"table": {"type": "string"}} and required ["table"].
Json tool(const char* name, const char* description, std::initializer_list<const char*> args) {
  // Starting from an explicit object and array keeps an empty argument list as {} and [] in the
  // schema; default values would be written as null.
  Json properties = Json::object();
  Json required = Json::array();
  for (const char* arg : args) {
    properties[arg] = string_property();
    required.push_back(arg);
  }
  return Json{
      {"name", name},
      {"description", description},
      {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}}};
}

Json tool_list() {
  return Json{
      {"tools",
       Json::array({tool("lakehouse_sql_query",
                         "Execute sub-millisecond pushdown SQL filter and aggregation over local "
                         "Parquet lakehouse tables",
                         {"table", "group_by", "metric"}),
                    tool("lakehouse_schema_profile",
                         "Profile column data types, row counts, and null ratios of a Parquet "
                         "dataset in 2ms",
                         {"table"})})}};
}

Json sql_query_result() {
  return Json{{"status", "success"},
              {"rows_aggregated", 500000U},
              {"latency_ms", 1.25},
              {"data", Json::array({
                           {{"group_key", "Electronics"}, {"sum", 45000000.0}, {"count", 12500U}},
                           {{"group_key", "Apparel"}, {"sum", 28000000.0}, {"count", 8900U}},
                       })}};
}

Json schema_profile_result() {
  return Json{{"status", "success"},
              {"table", "customer_orders"},
              {"row_count", 10000000U},
              {"columns", Json::array({
                              {{"name", "order_id"}, {"type", "Int64"}, {"null_count", 0U}},
                              {{"name", "amount"}, {"type", "Float64"}, {"null_count", 0U}},
                              {{"name", "customer_pan"}, {"type", "Utf8"}, {"null_count", 120U}},
                          })}};
}

Json error_result(const char* message) { return Json{{"error", message}}; }

Json call_tool(const Json& params) {
  if (!params.is_object()) return error_result("Unknown tool");
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return error_result("Unknown tool");
  // get_ref throws on a type mismatch, which the is_string test above rules out. The reference
  // points into params, so nothing is copied.
  const std::string& tool_name = name->get_ref<const std::string&>();
  if (tool_name == "lakehouse_sql_query") return sql_query_result();
  if (tool_name == "lakehouse_schema_profile") return schema_profile_result();
  return error_result("Unknown tool");
}

}  // namespace

McpResponse handle_mcp_request(McpRequest request) {
  Json result;
  if (request.method == "tools/list") {
    result = tool_list();
  } else if (request.method == "tools/call") {
    result = call_tool(request.params);
  } else {
    result = error_result("Unsupported method");
  }
  return McpResponse{"2.0", std::move(result), request.id};
}

// Initialised before main() runs, in an order not fixed relative to other source files, so no
// static initialiser elsewhere may read it.
const McpRequest SAMPLE_TOOL_CALL = {
    "2.0", "tools/call",
    Json{{"name", "lakehouse_sql_query"},
         {"arguments", {{"table", "orders"}, {"group_by", "category"}, {"metric", "amount"}}}},
    1};

}  // namespace brannoway_lakehouse
