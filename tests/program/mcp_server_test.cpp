/*
 * Sends requests to the MCP handler and compares its answers with fixed JSON documents. Parsed
 * documents are compared by value, while the tool list is compared as text, so its layout and
 * order count too. The handler tests call handle_mcp_request directly and need no Console. The
 * last test covers the rest of the path, from a response through report_mcp_response to the exit
 * status and the text on standard error.
 */
#include "mcp_server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli.hpp"
#include "program.hpp"
#include "runners.hpp"

namespace {

using brannoway_lakehouse::Console;
using brannoway_lakehouse::handle_mcp_request;
using brannoway_lakehouse::McpRequest;
using brannoway_lakehouse::McpResponse;
using Json = nlohmann::json;

// Must match dump(2) byte for byte: two spaces per level, one array element per line, no newline
// at the end. The keys stand in alphabetical order because nlohmann::json sorts object keys by
// default, so "description" comes before "name".
constexpr std::string_view TOOL_LIST = R"({
  "tools": [
    {
      "description": "Execute sub-millisecond pushdown SQL filter and aggregation over local Parquet lakehouse tables",
      "inputSchema": {
        "properties": {
          "group_by": {
            "type": "string"
          },
          "metric": {
            "type": "string"
          },
          "table": {
            "type": "string"
          }
        },
        "required": [
          "table",
          "group_by",
          "metric"
        ],
        "type": "object"
      },
      "name": "lakehouse_sql_query"
    },
    {
      "description": "Profile column data types, row counts, and null ratios of a Parquet dataset in 2ms",
      "inputSchema": {
        "properties": {
          "table": {
            "type": "string"
          }
        },
        "required": [
          "table"
        ],
        "type": "object"
      },
      "name": "lakehouse_schema_profile"
    }
  ]
})";

// Parsed rather than kept as text, so line breaks and key order in the literal don't matter to the
// comparison.
const Json SQL_QUERY_RESULT = Json::parse(R"({
  "data": [{"count": 12500, "group_key": "Electronics", "sum": 45000000.0},
           {"count": 8900, "group_key": "Apparel", "sum": 28000000.0}],
  "latency_ms": 1.25, "rows_aggregated": 500000, "status": "success"})");
const Json SCHEMA_PROFILE_RESULT = Json::parse(R"({
  "columns": [{"name": "order_id", "null_count": 0, "type": "Int64"},
              {"name": "amount", "null_count": 0, "type": "Float64"},
              {"name": "customer_pan", "null_count": 120, "type": "Utf8"}],
  "row_count": 10000000, "status": "success", "table": "customer_orders"})");
// The outer braces make the object and the inner pair its one member, since nlohmann::json reads a
// list of pairs that start with a string as an object.
const Json UNSUPPORTED = {{"error", "Unsupported method"}};
const Json UNKNOWN_TOOL = {{"error", "Unknown tool"}};

TEST(McpHandler, AnswersEachMethodAndTool) {
  struct Case {
    std::string_view name;
    std::string method;
    Json params;
    const Json* result;
  };
  const Case cases[] = {
      {"sql query", "tools/call", {{"name", "lakehouse_sql_query"}}, &SQL_QUERY_RESULT},
      {"sql query, other arguments",
       "tools/call",
       {{"name", "lakehouse_sql_query"}, {"arguments", {{"table", "x"}, {"metric", 5}}}},
       &SQL_QUERY_RESULT},
      {"schema profile of any table",
       "tools/call",
       {{"name", "lakehouse_schema_profile"}, {"arguments", {{"table", "other"}}}},
       &SCHEMA_PROFILE_RESULT},
      {"tool name as a number", "tools/call", {{"name", 7}}, &UNKNOWN_TOOL},
      {"params null", "tools/call", nullptr, &UNKNOWN_TOOL},
      {"params an array", "tools/call", Json::array({"lakehouse_sql_query"}), &UNKNOWN_TOOL},
      {"no name", "tools/call", {{"arguments", {}}}, &UNKNOWN_TOOL},
      {"tool name in another case", "tools/call", {{"name", "Lakehouse_SQL_Query"}}, &UNKNOWN_TOOL},
      {"unknown tool", "tools/call", {{"name", "drop_tables"}}, &UNKNOWN_TOOL},
      {"initialize", "initialize", nullptr, &UNSUPPORTED},
      {"list in another case", "Tools/List", nullptr, &UNSUPPORTED},
      {"call with a trailing space",
       "tools/call ",
       {{"name", "lakehouse_sql_query"}},
       &UNSUPPORTED},
      {"empty method", "", nullptr, &UNSUPPORTED},
  };
  // The id differs in each case and starts below zero: -3, 997, 1997 and so on. A handler that
  // returned a fixed id, or dropped the sign, would fail.
  std::int64_t id = -3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sending "1.0" shows that the "2.0" in the answer is not an echo of the request.
    const McpResponse response = handle_mcp_request({"1.0", c.method, c.params, id});
    EXPECT_EQ(response.jsonrpc, "2.0");
    EXPECT_EQ(response.id, id);
    EXPECT_EQ(response.result, *c.result);
    id += 1000;
  }
}

TEST(McpHandler, ListsTheToolsInTheirOrder) {
  const McpResponse response = handle_mcp_request({"2.0", "tools/list", nullptr, 9});
  EXPECT_EQ(response.result.dump(2), TOOL_LIST);
  EXPECT_EQ(response.id, 9);
}

TEST(McpHandler, TheSampleCallGetsTheSqlQueryDocument) {
  const McpRequest& sample = brannoway_lakehouse::SAMPLE_TOOL_CALL;
  EXPECT_EQ(sample.jsonrpc, "2.0");
  EXPECT_EQ(sample.method, "tools/call");
  EXPECT_EQ(sample.id, 1);
  // sample is const, and operator[] on a const Json requires that the key exist, so both keys must
  // stay in the sample call.
  EXPECT_EQ(sample.params["arguments"]["group_by"], "category");
  const McpResponse response = handle_mcp_request(sample);
  EXPECT_EQ(response.result, SQL_QUERY_RESULT);
  // Floating-point sums keep their kind and print with ".0".
  EXPECT_NE(response.result.dump().find("\"sum\":45000000.0"), std::string::npos);
}

// The one error path of the program: the JSON writer refusing a text that is not UTF-8.
TEST(McpReport, AWriterFailureBecomesTheRunnersErrorAndStatusOne) {
  brannoway_lakehouse::StringSink out_text;
  brannoway_lakehouse::RunResult result;
  {
    Console out(out_text, false);
    // The byte 0xFF can't occur in UTF-8. Json stores it unchecked and throws only when the text
    // is dumped, so building the response here succeeds.
    McpResponse bad{"2.0", {{"status", "\xff"}}, 1};
    result = brannoway_lakehouse::report_mcp_response(out, bad);
    // Flushed before the checks below, so that anything the Console still held would show up in
    // out_text.
    out.flush();
  }
  // An ASSERT, because the lines after it dereference result.
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->message.find("UTF-8"), std::string::npos) << result->message;
  EXPECT_EQ(out_text.text, "") << "nothing more is printed after a writer failure";

  brannoway_lakehouse::StringSink err;
  EXPECT_EQ(brannoway_lakehouse::exit_status(result, err), 1);
  EXPECT_EQ(err.text, "Error: " + result->message + "\n");

  brannoway_lakehouse::StringSink quiet;
  EXPECT_EQ(brannoway_lakehouse::exit_status(std::nullopt, quiet), 0);
  EXPECT_EQ(quiet.text, "");
}

}  // namespace
