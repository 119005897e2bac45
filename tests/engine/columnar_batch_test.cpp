/*
 * Checks appending, lookup and sample conversion on small batches built in memory. Appended
 * columns may differ in length, and the batch keeps the largest count it has seen. The sample test
 * takes its expectations from the source table itself, so it checks the copying and keeps passing
 * when the sample rows change.
 */
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::lakehouse;

TEST(ColumnarBatch, AppendsRaiseButNeverLowerTheRowCount) {
  ColumnarBatch kept(10);
  // Three values in a batch declared with ten rows: the count stays 10.
  kept.add_float64_column("x", {1.0, 2.0, 3.0});
  EXPECT_EQ(kept.num_rows, 10U);

  ColumnarBatch raised(0);
  raised.add_utf8_column("a", TextList{"p", "q"});
  raised.add_int64_column("b", {1, 2, 3, 4, 5});
  raised.add_float64_column("empty", {});
  EXPECT_EQ(raised.num_rows, 5U);
  // Stops the test here on a wrong size, since the checks below index up to columns[2].
  ASSERT_EQ(raised.columns.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<Utf8>(raised.columns[0].data));
  EXPECT_TRUE(std::holds_alternative<Int64>(raised.columns[1].data));
  EXPECT_EQ(raised.columns[1].validity, std::vector<bool>(5, true));
  // An empty append still adds a column, and it is not padded to the batch's five rows.
  EXPECT_EQ(value_count(raised.columns[2].data), 0U);
  EXPECT_TRUE(raised.columns[2].validity.empty());
}

TEST(ColumnarBatch, LookupTakesTheFirstColumnOfAName) {
  ColumnarBatch batch(2);
  batch.add_utf8_column("k", TextList{"", "x"});
  batch.add_float64_column("k", {1.0, 2.0});
  const Column* found = batch.find_column("k");
  ASSERT_NE(found, nullptr);
  // Both columns are named "k"; the text column was appended first and hides the number column.
  EXPECT_EQ(found, &batch.columns[0]);
  EXPECT_EQ(batch.find_column("K"), nullptr);
  // The empty text is a present value, not a null.
  EXPECT_TRUE(found->validity[0]);
  EXPECT_EQ(std::get<Utf8>(found->data).values[0], "");
}

// A sample table becomes a batch of its own rows: its text column, then its number column,
// each value copied in order and present.
TEST(ColumnarBatch, SampleTablesBecomeATextThenANumberColumn) {
  for (const SampleTable* table : {&SALES_LEDGER_SAMPLE, &GST_SUMMARY_SAMPLE}) {
    SCOPED_TRACE(table->name);
    const ColumnarBatch batch = build_sample_table(*table);
    EXPECT_EQ(batch.num_rows, table->texts.size());
    ASSERT_EQ(batch.columns.size(), 2U);
    EXPECT_EQ(batch.columns[0].name, table->text_column);
    const TextList& texts = std::get<Utf8>(batch.columns[0].data).values;
    // The form of std::equal with both ends also fails on unequal lengths, so a missing or extra
    // text is caught.
    EXPECT_TRUE(std::equal(texts.begin(), texts.end(), table->texts.begin(), table->texts.end()));
    EXPECT_EQ(batch.columns[1].name, table->number_column);
    const std::vector<double>& numbers = std::get<Float64>(batch.columns[1].data).values;
    EXPECT_TRUE(
        std::equal(numbers.begin(), numbers.end(), table->numbers.begin(), table->numbers.end()));
    for (const Column& column : batch.columns) {
      // One true flag per source row, in the text and the number column alike.
      EXPECT_EQ(column.validity, std::vector<bool>(table->texts.size(), true));
    }
  }
}

}  // namespace
