/*
 * Prints one window of the virtual table inside a box, with the requested range clamped before
 * anything uses it.
 */
#include <array>
#include <span>

#include "data_etl_engine/text.hpp"
#include "infinite_spreadsheet.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {
namespace {

constexpr std::string_view DASH = "─";

// A border: each column's width and the space on either side of it in dashes.
void border(Console& out, std::string_view left, std::string_view joint, std::string_view right) {
  out.write(left);
  for (std::size_t column = 0; column < SHEET_WIDTHS.size(); ++column) {
    if (column != 0) out.write(joint);
    // Widths 6, 11 and 12 give runs of 8, 13 and 14 dashes, matching the padded cells.
    for (std::size_t i = 0; i < SHEET_WIDTHS[column] + 2; ++i) out.write(DASH);
  }
  out.write(right);
  out.write('\n');
}

}  // namespace

RunResult run_sheet(Console& out, std::uint64_t offset, std::uint64_t limit) {
  out.banner(Style::BoldBrightCyan, "📊 [THE INFINITE DESKTOP SPREADSHEET (RF1)]");
  // An offset of 200,000,000 gives start and end both 100,000,000, and the box then has no data
  // rows.
  const auto [start, end] = window_bounds(offset, limit);
  using data_etl_engine::format_uint;
  out.item("Virtual Dataset Capacity: ", Style::Green, format_uint(TOTAL_ROWS), " Rows");
  // The end is exclusive: offset 0 with limit 10 reads "0 to 10" but shows rows 0 to 9.
  out.item("Visible Window: Rows ", format_uint(start) + " to " + format_uint(end));

  border(out, "┌", "┬", "┐");
  write_cell_row(out, SHEET_COLUMNS);
  border(out, "├", "┼", "┤");
  write_sheet_rows(out, start, end);
  border(out, "└", "┴", "┘");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
