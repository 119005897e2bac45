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

// Rows [offset, offset + limit) clipped to the table. "id", "revenue" and "status" follow
// their own rules; any other column name gives "Cell_<position>_<row index>".
[[nodiscard]] SpreadsheetWindow load_window(std::span<const std::string_view, 3> columns,
                                            std::uint64_t offset, std::uint64_t limit);

}  // namespace brannoway_lakehouse
