#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::lakehouse;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<AggregationRecord> group(const ColumnarBatch& batch, std::string_view by = "k",
                                     std::string_view over = "v") {
  SqlQueryPlanner planner;
  planner.register_table("t", batch);
  auto records = planner.execute_group_by("t", by, over);
  EXPECT_TRUE(records.has_value());
  return records.value_or(std::vector<AggregationRecord>{});
}

ColumnarBatch key_value_batch(TextList keys, std::vector<double> values) {
  ColumnarBatch batch(0);
  batch.add_utf8_column("k", std::move(keys));
  batch.add_float64_column("v", std::move(values));
  return batch;
}

TEST(GroupBy, AggregatesTheSampleTables) {
  EXPECT_EQ(group(build_sample_table(SALES_LEDGER_SAMPLE), "region", "amount"),
            (std::vector<AggregationRecord>{
                {"East", 1, 22000.0, 22000.0, 22000.0, 22000.0},
                {"North", 2, 30000.0, 15000.0, 12000.0, 18000.0},
                {"South", 2, 70000.0, 35000.0, 25000.0, 45000.0},
                {"West", 1, 31000.0, 31000.0, 31000.0, 31000.0},
            }));
  EXPECT_EQ(group(build_sample_table(GST_SUMMARY_SAMPLE), "state", "gst_paid"),
            (std::vector<AggregationRecord>{
                {"Gujarat", 1, 38000.0, 38000.0, 38000.0, 38000.0},
                {"Maharashtra", 2, 97000.0, 48500.0, 45000.0, 52000.0},
            }));
}

TEST(GroupBy, OrdersGroupsByTheirBytes) {
  const auto records =
      group(key_value_batch({"b", "B", "a", "ab", "", "é", "a"}, {1, 2, 3, 4, 5, 6, 7}));
  std::vector<std::string> keys;
  for (const auto& record : records) keys.push_back(record.group_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "é"}));
  EXPECT_EQ(records[2].count, 2U);
  EXPECT_EQ(records[2].sum, 10.0);
}

TEST(GroupBy, IgnoresNaNInMinAndMaxOnly) {
  const auto records = group(key_value_batch({"x", "x", "x", "y"}, {NaN, 4.0, -1.0, NaN}));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_TRUE(std::isnan(records[0].sum));
  EXPECT_TRUE(std::isnan(records[0].avg));
  EXPECT_EQ(records[0].min, -1.0);
  EXPECT_EQ(records[0].max, 4.0);
  EXPECT_EQ(records[0].count, 3U);
  // A group whose only value is NaN keeps it.
  EXPECT_TRUE(std::isnan(records[1].min));
  EXPECT_TRUE(std::isnan(records[1].max));
}

// After a number, a NaN changes neither; of two equal values (zeros of either sign) the first
// seen stays.
TEST(GroupBy, KeepsMinAndMaxPastNaNAndTies) {
  const auto records = group(key_value_batch({"a", "a", "a", "a", "b", "b", "c", "c"},
                                             {2.0, NaN, 3.0, NaN, 0.0, -0.0, -0.0, 0.0}));
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].min, 2.0);
  EXPECT_EQ(records[0].max, 3.0);
  EXPECT_FALSE(std::signbit(records[1].min));
  EXPECT_FALSE(std::signbit(records[1].max));
  EXPECT_TRUE(std::signbit(records[2].min));
  EXPECT_TRUE(std::signbit(records[2].max));
}

TEST(GroupBy, SkipsNullRowsAndRowsWithoutAValue) {
  ColumnarBatch batch = key_value_batch({"a", "a", "b", "b", "c"}, {1.0, 2.0, 4.0});
  batch.columns[0].validity[1] = false;             // key of row 1 is null
  batch.columns[1].validity = {true, true, false};  // row 2 null; rows 3 and 4 have no flag
  // The value column has three values for five keys: rows 3 and 4 have no value and are
  // skipped rather than read out of bounds.
  EXPECT_EQ(group(batch), (std::vector<AggregationRecord>{{"a", 1, 1.0, 1.0, 1.0, 1.0}}));

  // Past the end of a validity vector a row counts as present.
  ColumnarBatch short_flags = key_value_batch({"a", "b"}, {1.0, 2.0});
  short_flags.columns[0].validity.clear();
  short_flags.columns[1].validity.resize(1);
  EXPECT_EQ(group(short_flags).size(), 2U);
}

TEST(GroupBy, ReportsAMissingTableApartFromAnEmptyResult) {
  SqlQueryPlanner planner;
  EXPECT_EQ(planner.execute_group_by("t", "k", "v"), std::nullopt);
  planner.register_table("t", key_value_batch({"a"}, {1.0}));
  EXPECT_EQ(planner.execute_group_by("T", "k", "v"), std::nullopt);

  struct Case {
    std::string_view name;
    std::string_view group_column;
    std::string_view value_column;
  };
  const Case cases[] = {
      {"no such group column", "nosuch", "v"},    {"no such value column", "k", "nosuch"},
      {"names are case-sensitive", "K", "v"},     {"group column is not text", "v", "v"},
      {"value column is not a double", "k", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = planner.execute_group_by("t", c.group_column, c.value_column);
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
  }

  ColumnarBatch ints(1);
  ints.add_utf8_column("k", TextList{"a"});
  ints.add_int64_column("v", {1});
  EXPECT_TRUE(group(ints).empty());
  EXPECT_TRUE(group(key_value_batch({}, {})).empty());
}

TEST(GroupBy, ResolvesTheFirstColumnOfAName) {
  ColumnarBatch batch(2);
  batch.add_utf8_column("k", TextList{"first", "first"});
  batch.add_utf8_column("k", TextList{"second", "second"});
  batch.add_float64_column("v", {1.0, 2.0});
  batch.add_float64_column("v", {10.0, 20.0});
  EXPECT_EQ(group(batch), (std::vector<AggregationRecord>{{"first", 2, 3.0, 1.5, 1.0, 2.0}}));
}

TEST(GroupBy, ASecondRegistrationReplacesTheFirst) {
  SqlQueryPlanner planner;
  planner.register_table("t", key_value_batch({"old"}, {1.0}));
  planner.register_table("t", key_value_batch({"new"}, {2.0}));
  EXPECT_EQ(planner.execute_group_by("t", "k", "v"),
            (std::vector<AggregationRecord>{{"new", 1, 2.0, 2.0, 2.0, 2.0}}));
}

TEST(GroupBy, FindsATableByItsExactName) {
  SqlQueryPlanner planner;
  EXPECT_EQ(planner.find_table("t"), nullptr);
  planner.register_table("t", key_value_batch({"a", "b"}, {1.0, 2.0}));
  planner.register_table("T", key_value_batch({"c"}, {3.0}));
  const ColumnarBatch* const table = planner.find_table("t");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->num_rows, 2U);
  EXPECT_EQ(std::get<Utf8>(table->columns[0].data).values, (TextList{"a", "b"}));
  EXPECT_EQ(planner.find_table("T")->num_rows, 1U);
  EXPECT_EQ(planner.find_table("t "), nullptr);
  EXPECT_EQ(planner.find_table(""), nullptr);
}

// Columns longer than the blocks the rows are hashed in, whose keys change from block to block
// and within one, short keys and long, with null keys and values on the way: every row
// counts once, in its own group, against a plain map.
TEST(GroupBy, CountsEveryRowOfALongColumnOnce) {
  constexpr std::size_t ROWS = 1003;  // not a multiple of any block
  TextList keys;
  std::vector<double> values;
  std::vector<std::string> texts;
  for (std::size_t row = 0; row < ROWS; ++row) {
    // Built by appending: g++ 12 warns falsely on "k" + std::string at -O3.
    std::string key = row < 16 ? "first" : "k";
    if (row >= 16) key += std::to_string(row * 7 % 37);
    if (row % 5 == 0) key += std::string(20, 'L');  // past the short keys' two words
    texts.push_back(key);
    keys.push_back(key);
    values.push_back(static_cast<double>(row % 11) - 5.0);
  }
  ColumnarBatch batch = key_value_batch(std::move(keys), values);
  std::map<std::string, AggregationRecord> model;
  for (std::size_t row = 0; row < ROWS; ++row) {
    if (row % 13 == 0) {
      batch.columns[row % 2].validity[row] = false;  // a null key or a null value
      continue;
    }
    AggregationRecord& r = model[texts[row]];
    const double value = values[row];
    r.group_key = texts[row];
    r.min = r.count == 0 ? value : std::min(r.min, value);
    r.max = r.count == 0 ? value : std::max(r.max, value);
    r.sum += value;
    ++r.count;
  }
  std::vector<AggregationRecord> expected;
  for (auto& [key, record] : model) {
    record.avg = record.sum / static_cast<double>(record.count);
    expected.push_back(record);
  }
  EXPECT_EQ(group(batch), expected);
}

TEST(GroupBy, AddsSumsInRowOrder) {
  // 1e16 + 1 + 1 loses both ones when added in this order; any reordering would keep them.
  const auto records = group(key_value_batch({"a", "a", "a"}, {1e16, 1.0, 1.0}));
  EXPECT_EQ(records[0].sum, 1e16);
}

}  // namespace
