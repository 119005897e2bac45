// The spreadsheet that is never stored: every cell is worked out from its row number when asked
// for, so a window costs the same at row 0 as at the last row, and only the rows in it are
// ever built.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"

namespace brannoway_lakehouse {

inline constexpr std::uint64_t TOTAL_ROWS = 100'000'000;
inline constexpr std::array<std::string_view, 3> SHEET_COLUMNS = {"id", "revenue", "status"};

// One row: a cell text per column, in column order.
using SheetRow = std::array<std::string, 3>;

struct SpreadsheetWindow {
  std::array<std::string, 3> columns;
  std::vector<SheetRow> rows;
  std::uint64_t total_rows = TOTAL_ROWS;
  std::uint64_t start_row = 0;  // the offset clamped to TOTAL_ROWS
  std::uint64_t visible_rows = 0;
};

// The clamped window [start, end) of `offset` and `limit`; never larger than the table, even
// when offset + limit does not fit in 64 bits.
struct WindowBounds {
  std::uint64_t start;
  std::uint64_t end;
};
[[nodiscard]] WindowBounds window_bounds(std::uint64_t offset, std::uint64_t limit) noexcept;

// The boxed table's cell rows: each cell left-aligned in its column's width (in code points), a
// longer one written whole; between cells "│" with a space on either side.
inline constexpr std::array<std::size_t, 3> SHEET_WIDTHS = {6, 11, 12};

// Rows [offset, offset + limit) clipped to the table. "id", "revenue" and "status" follow
// their own rules; any other column name gives "Cell_<position>_<row index>".
[[nodiscard]] SpreadsheetWindow load_window(std::span<const std::string_view, 3> columns,
                                            std::uint64_t offset, std::uint64_t limit);

// One cell row of three texts in the widths above, and its line feed.
void write_cell_row(Console& out, std::span<const std::string_view, 3> cells);

// The cell rows of SHEET_COLUMNS for rows [start, end), written straight into the console's
// buffer: exactly what write_cell_row prints for the cells of load_window (the tests compare
// them), at the cost of a few copies per row, so that 100,000,000 rows print in seconds.
void write_sheet_rows(Console& out, std::uint64_t start, std::uint64_t end);

}  // namespace brannoway_lakehouse
