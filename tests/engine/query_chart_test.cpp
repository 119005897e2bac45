/*
 * Checks the text chart drawn from aggregation records by comparing its output with literal lines.
 * Two full charts pin the frame, the scale and the shares for both named widths; a table of cases
 * then looks at the last row only, for rounding, signs, non-finite sums and fields that overflow.
 * Records come from the sums helper, and the frame pieces TOP and BOTTOM are shared by the
 * full-chart checks.
 */
#include "data_etl_engine/lakehouse/query_chart.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace data_etl_engine::lakehouse;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each of the three header lines ends in a line feed while BOTTOM has none, so a chart of n rows
// holds n + 3 line feeds, as long as no key contains one.
const std::string TOP =
    "┌────────────────────────────────────────────────────────┐\n"
    "│ 📊 BRANNOWAY FAST SQL QUERY VISUALIZER (FB2)           │\n"
    "├────────────────────────────────────────────────────────┤\n";
const std::string BOTTOM = "└────────────────────────────────────────────────────────┘";

// Each pair becomes a group of one value, so its average, minimum and maximum equal its sum. The
// order of the pairs is kept.
std::vector<AggregationRecord> sums(std::vector<std::pair<std::string, double>> groups) {
  std::vector<AggregationRecord> records;
  for (auto& [key, sum] : groups) records.push_back({key, 1, sum, sum, sum, sum});
  return records;
}

TEST(QueryChart, ScalesBarsToTheLargestSumForBothCallers) {
  // The largest sum, 70000, fills all 22 cells, and East gets 22000 / 70000 * 22 = 6.9, rounded to
  // 7. Shares are of the total instead: 22000 / 153000 = 14.4%.
  EXPECT_EQ(render_query_chart(
                sums({{"East", 22000}, {"North", 30000}, {"South", 70000}, {"West", 31000}}),
                QUERY_CHART_WIDTH),
            TOP +
                "│ East           | ███████                   |  22000.00 ( 14.4%)\n"
                "│ North          | █████████                 |  30000.00 ( 19.6%)\n"
                "│ South          | ██████████████████████    |  70000.00 ( 45.8%)\n"
                "│ West           | ██████████                |  31000.00 ( 20.3%)\n" +
                BOTTOM);
  // Here the full bar is 18 cells, so 38000 / 97000 * 18 = 7.05 gives 7.
  EXPECT_EQ(
      render_query_chart(sums({{"Gujarat", 38000}, {"Maharashtra", 97000}}), DEMO_CHART_WIDTH),
      TOP +
          "│ Gujarat        | ███████                   |  38000.00 ( 28.1%)\n"
          "│ Maharashtra    | ██████████████████        |  97000.00 ( 71.9%)\n" +
          BOTTOM);
}

TEST(QueryChart, NoRecordsGiveTheEmptyText) {
  EXPECT_EQ(render_query_chart({}, 22), "No aggregation records to chart.");
}

// Each case draws one or more records and checks the row line of the last one.
TEST(QueryChart, RowLinesFollowTheScaleAndFormats) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, double>> groups;
    std::uint64_t width;
    std::string_view last_row;
  };
  // The scale never drops below 1: 0.6 at width 22 gives 13.2, so 13 cells rather than a full bar.
  // A half goes up, as 0.25 * 18 = 4.5 gives 5. Shares are zero unless the total is above zero,
  // which a NaN total is not; an infinite total passes that test and yields NaN.
  const Case cases[] = {
      {"single record fills the bar",
       {{"a", 1.0}},
       5,
       "│ a              | █████                     |      1.00 (100.0%)"},
      {"sums at most 1 are not stretched",
       {{"a", 0.4}, {"b", 0.6}},
       22,
       "│ b              | █████████████             |      0.60 ( 60.0%)"},
      {"halves round away from zero",
       {{"a", 1.0}, {"b", 0.25}},
       18,
       "│ b              | █████                     |      0.25 ( 20.0%)"},
      {"negative sum: empty bar, negative share",
       {{"a", 110.0}, {"b", -10.0}},
       10,
       "│ b              |                           |    -10.00 (-10.0%)"},
      {"total not positive: zero shares",
       {{"a", 5.0}, {"b", -5.0}},
       10,
       "│ b              |                           |     -5.00 (  0.0%)"},
      {"long key widens the line",
       {{"a-key-longer-than-14", 1.0}},
       2,
       "│ a-key-longer-than-14 | ██                        |      1.00 (100.0%)"},
      {"CJK key counts code points",
       {{"東京", 2.0}},
       1,
       "│ 東京             | █                         |      2.00 (100.0%)"},
      {"wide sum is not cut",
       {{"a", 1234567.891}},
       1,
       "│ a              | █                         | 1234567.89 (100.0%)"},
      {"NaN sum makes the total NaN",
       {{"a", 2.0}, {"b", NaN}},
       4,
       "│ b              |                           |       NaN (  0.0%)"},
      {"infinite sum: inf over inf",
       {{"a", INF}},
       4,
       "│ a              |                           |       inf (  NaN%)"},
      {"minus infinity",
       {{"a", 1.0}, {"b", -INF}},
       4,
       "│ b              |                           |      -inf (  0.0%)"},
      {"zero width",
       {{"a", 3.0}},
       0,
       "│ a              |                           |      3.00 (100.0%)"},
      {"bar longer than its field",
       {{"a", 3.0}},
       27,
       "│ a              | ███████████████████████████ |      3.00 (100.0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chart = render_query_chart(sums(c.groups), c.width);
    // The closing border has no line feed, so the last one in the chart ends the last row.
    // Searching again from one position earlier finds the end of the line before it.
    const std::size_t bottom = chart.rfind('\n');
    const std::size_t row = chart.rfind('\n', bottom - 1) + 1;
    EXPECT_EQ(chart.substr(row, bottom - row), c.last_row);
    EXPECT_EQ(std::count(chart.begin(), chart.end(), '\n'), static_cast<long>(c.groups.size()) + 3);
  }
}

// Keys are printed as they are: a line feed inside one is not escaped or cut.
TEST(QueryChart, PrintsKeysAsTheyAre) {
  const std::string chart = render_query_chart(sums({{"a\nb", 1.0}}), 1);
  EXPECT_NE(chart.find("│ a\nb            | █"), std::string::npos) << chart;
  // Three from the header, one ending the row and one inside the key.
  EXPECT_EQ(std::count(chart.begin(), chart.end(), '\n'), 5);
}

TEST(QueryChart, DrawsRecordsInTheOrderGiven) {
  const std::string chart = render_query_chart(sums({{"z", 1.0}, {"a", 2.0}}), 2);
  // Neither the key order nor the size of the sum would put z first.
  EXPECT_LT(chart.find("│ z "), chart.find("│ a "));
}

}  // namespace
