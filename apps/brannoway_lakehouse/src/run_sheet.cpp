#include <algorithm>

#include "infinite_spreadsheet.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {
namespace {

// Rows materialised per window: large windows are walked in chunks of this size so memory
// stays flat whatever the limit.
constexpr std::uint64_t CHUNK_ROWS = 8192;

void border(Console& out, std::string_view left, std::string_view joint, std::string_view right) {
  static constexpr std::string_view DASH = "─";
  out.write(left);
  for (int i = 0; i < 8; ++i) out.write(DASH);
  out.write(joint);
  for (int i = 0; i < 13; ++i) out.write(DASH);
  out.write(joint);
  for (int i = 0; i < 14; ++i) out.write(DASH);
  out.write(right);
  out.write('\n');
}

template <typename Cells>
void cell_row(Console& out, const Cells& cells) {
  out.write("│ ");
  out.padded(cells[0], 6);
  out.write(" │ ");
  out.padded(cells[1], 11);
  out.write(" │ ");
  out.padded(cells[2], 12);
  out.write(" │\n");
}

}  // namespace

RunResult run_sheet(Console& out, std::uint64_t offset, std::uint64_t limit) {
  out.banner(Style::BoldBrightCyan, "📊 [THE INFINITE DESKTOP SPREADSHEET (RF1)]");
  const auto [start, end] = window_bounds(offset, limit);
  out.report_line("  - Virtual Dataset Capacity: ", format_uint(TOTAL_ROWS), Style::Green, " Rows");
  out.report_line("  - Visible Window: Rows ", format_uint(start) + " to " + format_uint(end));

  border(out, "┌", "┬", "┐");
  cell_row(out, SHEET_COLUMNS);
  border(out, "├", "┼", "┤");
  for (std::uint64_t row = start; row < end; row += CHUNK_ROWS) {
    const SpreadsheetWindow window =
        load_window(SHEET_COLUMNS, row, std::min(CHUNK_ROWS, end - row));
    for (const SheetRow& cells : window.rows) cell_row(out, cells);
  }
  border(out, "└", "┴", "┘");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
