/*
 * Checks windows cut from a computed table of 100 million rows, from the bounds to the printed
 * text. window_bounds clamps a requested offset and limit to a start and an exclusive end, and
 * load_window returns the cells of those rows. The tests compare both with fixed values, then
 * compare windows with each other and the two ways of printing a row. Rows are counted from 0,
 * while the id in the first cell counts from 1.
 */
#include "infinite_spreadsheet.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "console.hpp"
#include "runners.hpp"

namespace {

using brannoway_lakehouse::load_window;
using brannoway_lakehouse::SHEET_COLUMNS;
using brannoway_lakehouse::SheetRow;
using brannoway_lakehouse::TOTAL_ROWS;
using brannoway_lakehouse::window_bounds;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Window, ClampsToTheTableWhateverTheOffsetAndLimit) {
  struct Case {
    std::string_view name;
    std::uint64_t offset;
    std::uint64_t limit;
    std::uint64_t start;
    std::uint64_t visible;
  };
  // An offset past the end is pulled back to TOTAL_ROWS, which leaves an empty window and not an
  // error. The overflow row guards against adding first and clamping later: 99,999,999 + (MAX - 1)
  // wraps to 99,999,997, an end before the start. The limit has to be compared with the rows that
  // remain, here 1.
  const Case cases[] = {
      {"the demo's request", 0, 3, 0, 3},
      {"the default window", 0, 20, 0, 20},
      {"cut at the end", 99'999'990, 20, 99'999'990, 10},
      {"last row", 99'999'999, 1, 99'999'999, 1},
      {"offset at the end", TOTAL_ROWS, 20, TOTAL_ROWS, 0},
      {"offset past the end", 200'000'000, 20, TOTAL_ROWS, 0},
      {"limit 0", 42, 0, 42, 0},
      {"limit 0 past the end", MAX, 0, TOTAL_ROWS, 0},
      {"largest limit", 5, MAX, 5, TOTAL_ROWS - 5},
      {"offset + limit overflows", 99'999'999, MAX - 1, 99'999'999, 1},
      {"both largest", MAX, MAX, TOTAL_ROWS, 0},
      {"whole table", 0, TOTAL_ROWS, 0, TOTAL_ROWS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [start, end] = window_bounds(c.offset, c.limit);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end - start, c.visible);
    EXPECT_LE(end, TOTAL_ROWS);
    // Rows are loaded for small windows only, as the whole table would build 100 million of them
    // in memory.
    if (c.visible <= 20) {
      const auto window = load_window(SHEET_COLUMNS, c.offset, c.limit);
      EXPECT_EQ(window.total_rows, TOTAL_ROWS);
      EXPECT_EQ(window.start_row, c.start);
      EXPECT_EQ(window.visible_rows, c.visible);
      EXPECT_EQ(window.rows.size(), c.visible);
    }
  }
}

TEST(Window, ComputesEachCellFromItsRowIndex) {
  struct Case {
    std::string_view name;
    std::uint64_t offset;
    std::uint64_t limit;
    std::size_t position;  // index into the window's rows
    SheetRow cells;
  };
  // For row index i the revenue is 100 + 14.5 * i, and the status is SETTLED for even i and
  // PENDING for odd. Index 19 gives id 20, 100 + 275.5 = 375.50 and PENDING.
  const Case cases[] = {
      {"first row", 0, 3, 0, {"1", "100.00", "SETTLED"}},
      {"second row", 0, 3, 1, {"2", "114.50", "PENDING"}},
      {"third row", 0, 3, 2, {"3", "129.00", "SETTLED"}},
      {"twentieth row", 0, 20, 19, {"20", "375.50", "PENDING"}},
      {"first of the last ten", 99'999'990, 20, 0, {"99999991", "1449999955.00", "SETTLED"}},
      {"last row of the table", 99'999'990, 20, 9, {"100000000", "1450000085.50", "PENDING"}},
      {"middle of the table", 49'999'999, 1, 0, {"50000000", "725000085.50", "PENDING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = load_window(SHEET_COLUMNS, c.offset, c.limit);
    ASSERT_LT(c.position, window.rows.size());
    EXPECT_EQ(window.rows[c.position], c.cells);
  }
}

TEST(Window, OtherColumnNamesGiveGenericCells) {
  // A name that is not recognised yields Cell_<column>_<row>, both counted from 0, so row 7 has id
  // 8 but Cell_1_7 in its second column.
  const std::array<std::string_view, 3> columns = {"id", "name", "status"};
  const auto window = load_window(columns, 7, 1);
  ASSERT_EQ(window.rows.size(), 1U);
  EXPECT_EQ(window.rows[0], (SheetRow{"8", "Cell_1_7", "PENDING"}));
  EXPECT_EQ(window.columns, (std::array<std::string, 3>{"id", "name", "status"}));

  // Names are compared exactly: a different case is another column.
  const std::array<std::string_view, 3> odd = {"Id", "revenue ", ""};
  EXPECT_EQ(load_window(odd, 12, 1).rows[0], (SheetRow{"Cell_0_12", "Cell_1_12", "Cell_2_12"}));
}

TEST(Window, IsTheSameWhereverItIsCut) {
  const auto whole = load_window(SHEET_COLUMNS, 99'999'000, 1000);
  const auto first = load_window(SHEET_COLUMNS, 99'999'000, 600);
  // The oversized limit is cut to the 400 rows left, which together with the first 600 make up the
  // whole.
  const auto second = load_window(SHEET_COLUMNS, 99'999'600, MAX);
  ASSERT_EQ(first.rows.size() + second.rows.size(), whole.rows.size());
  for (std::size_t i = 0; i < whole.rows.size(); ++i) {
    const SheetRow& row = i < first.rows.size() ? first.rows[i] : second.rows[i - 600];
    ASSERT_EQ(row, whole.rows[i]) << "row " << i;
  }
}

// The sheet's rows are written on a fast path of their own; it must print exactly what the
// plain cell row prints for the cells that load_window computes, also where numbers grow a
// digit and where a cell outgrows its column.
TEST(SheetRows, TheFastPathPrintsTheCellsOfLoadWindow) {
  struct Case {
    std::string_view name;
    std::uint64_t offset;
    std::uint64_t limit;
  };
  // The windows straddle the rows where a number gains a digit. Revenue goes from 99999988.00 at
  // index 6,896,544 to 100000002.50 at the next, and from 999999995.00 at index 68,965,510 to
  // 1000000009.50.
  const Case cases[] = {
      {"first rows", 0, 25},
      {"ids reach six and seven digits", 99'990, 20},
      {"ids outgrow their column", 999'990, 20},
      {"revenues outgrow their column", 6'896'540, 10},
      {"revenues reach ten digits", 68'965'505, 10},
      {"an odd first row", 7, 3},
      {"last rows", 99'999'990, 20},
      {"empty window", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brannoway_lakehouse::StringSink plain;
    brannoway_lakehouse::Console plain_out(plain, false);
    // The loop keeps the temporary window alive because rows is a data member of it. Reaching the
    // rows through a function that returns a reference could leave them dangling.
    for (const SheetRow& cells : load_window(SHEET_COLUMNS, c.offset, c.limit).rows) {
      const std::array<std::string_view, 3> views = {cells[0], cells[1], cells[2]};
      brannoway_lakehouse::write_cell_row(plain_out, views);
    }
    plain_out.flush();
    brannoway_lakehouse::StringSink fast;
    brannoway_lakehouse::Console fast_out(fast, false);
    // The fast path takes a start and an end, not an offset and a limit, so the request is clamped
    // here first.
    const auto [start, end] = brannoway_lakehouse::window_bounds(c.offset, c.limit);
    brannoway_lakehouse::write_sheet_rows(fast_out, start, end);
    fast_out.flush();
    EXPECT_EQ(fast.text, plain.text);
  }
}

}  // namespace
