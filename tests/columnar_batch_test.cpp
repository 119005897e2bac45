/*
 * Pins down how a batch tracks its row count, finds columns by name and is built from the two
 * sample tables. The count behaves as the maximum of the constructor's value and the lengths
 * appended so far. The sample test compares against literals written here, so an edit to the
 * sample data must be repeated in this table.
 */
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::lakehouse;

TEST(ColumnarBatch, AppendsRaiseButNeverLowerTheRowCount) {
  ColumnarBatch kept(10);
  kept.add_float64_column("x", {1.0, 2.0, 3.0});
  EXPECT_EQ(kept.num_rows, 10U);

  ColumnarBatch raised(0);
  raised.add_utf8_column("a", TextList{"p", "q"});
  // The count goes from 2 to 5 here, although column "a" keeps its two values; the empty column
  // after it leaves 5 in place.
  raised.add_int64_column("b", {1, 2, 3, 4, 5});
  raised.add_float64_column("empty", {});
  EXPECT_EQ(raised.num_rows, 5U);
  ASSERT_EQ(raised.columns.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<Utf8>(raised.columns[0].data));
  EXPECT_TRUE(std::holds_alternative<Int64>(raised.columns[1].data));
  // Validity follows the column's own length, not the batch's: five flags here, none for the empty
  // column.
  EXPECT_EQ(raised.columns[1].validity, std::vector<bool>(5, true));
  EXPECT_EQ(value_count(raised.columns[2].data), 0U);
  EXPECT_TRUE(raised.columns[2].validity.empty());
}

TEST(ColumnarBatch, LookupTakesTheFirstColumnOfAName) {
  ColumnarBatch batch(2);
  batch.add_utf8_column("k", TextList{"", "x"});
  batch.add_float64_column("k", {1.0, 2.0});
  const Column* found = batch.find_column("k");
  ASSERT_NE(found, nullptr);
  // Compares addresses, so a returned copy of the column would fail.
  EXPECT_EQ(found, &batch.columns[0]);
  // Names match by exact case.
  EXPECT_EQ(batch.find_column("K"), nullptr);
  // The empty text is a present value, not a null.
  EXPECT_TRUE(found->validity[0]);
  EXPECT_EQ(std::get<Utf8>(found->data).values[0], "");
}

TEST(ColumnarBatch, SampleTablesHoldTheirTextThenNumberColumn) {
  struct Case {
    const SampleTable* table;
    std::string_view text_column;
    std::vector<std::string_view> texts;
    std::string_view number_column;
    std::vector<double> numbers;
  };
  const Case cases[] = {
      {&SALES_LEDGER_SAMPLE,
       "region",
       {"North", "South", "North", "East", "West", "South"},
       "amount",
       {12000.0, 45000.0, 18000.0, 22000.0, 31000.0, 25000.0}},
      {&GST_SUMMARY_SAMPLE,
       "state",
       {"Maharashtra", "Gujarat", "Maharashtra"},
       "gst_paid",
       {45000.0, 38000.0, 52000.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_column);
    const ColumnarBatch batch = build_sample_table(*c.table);
    EXPECT_EQ(batch.num_rows, c.texts.size());
    ASSERT_EQ(batch.columns.size(), 2U);
    EXPECT_EQ(batch.columns[0].name, c.text_column);
    const TextList& texts = std::get<Utf8>(batch.columns[0].data).values;
    // Views are built on both sides so that the comparison is by content and also covers the
    // number of texts.
    EXPECT_EQ(std::vector<std::string_view>(texts.begin(), texts.end()), c.texts);
    EXPECT_EQ(batch.columns[1].name, c.number_column);
    EXPECT_EQ(std::get<Float64>(batch.columns[1].data).values, c.numbers);
  }
}

}  // namespace
