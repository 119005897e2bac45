// load_window at any offset with small limits and any column names: the window invariants.
// With the sheet's own columns, the sheet report must print exactly the window's cells.
//
// Limits: max_len 256. Why no input up to it can pass -timeout or -rss_limit_mb: the window holds
// at most 2,047 rows whatever the offset (the limit is taken modulo 2,048), so every input costs
// at most a few thousand cells.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console.hpp"
#include "fuzz_input.hpp"
#include "infinite_spreadsheet.hpp"
#include "runners.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannoway_lakehouse;
  fuzz::Input input(data, size);
  const auto offset = input.take<std::uint64_t>();
  const std::uint64_t limit = input.take<std::uint16_t>() % 2048;
  std::array<std::string_view, 3> columns = SHEET_COLUMNS;
  if (!input.empty()) {
    for (auto& name : columns) name = input.take_text(12);
  }
  const SpreadsheetWindow window = load_window(columns, offset, limit);

  const std::uint64_t start = std::min(offset, TOTAL_ROWS);
  FUZZ_CHECK(window.total_rows == TOTAL_ROWS);
  FUZZ_CHECK(window.start_row == start);
  FUZZ_CHECK(window.visible_rows == std::min(limit, TOTAL_ROWS - start));
  FUZZ_CHECK(window.start_row + window.visible_rows <= TOTAL_ROWS);
  FUZZ_CHECK(window.rows.size() == window.visible_rows);
  for (std::size_t c = 0; c < 3; ++c) FUZZ_CHECK(window.columns[c] == columns[c]);
  for (std::size_t k = 0; k < window.rows.size(); ++k) {
    const std::uint64_t row = start + k;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::string& cell = window.rows[k][c];
      if (columns[c] == "id") {
        FUZZ_CHECK(cell == std::to_string(row + 1));
      } else if (columns[c] == "status") {
        FUZZ_CHECK(cell == (row % 2 == 0 ? "SETTLED" : "PENDING"));
      } else if (columns[c] == "revenue") {
        FUZZ_CHECK(cell == std::to_string(row * 29 / 2 + 100) + (row % 2 == 0 ? ".00" : ".50"));
      } else {
        FUZZ_CHECK(cell == "Cell_" + std::to_string(c) + "_" + std::to_string(row));
      }
    }
  }
  if (columns == SHEET_COLUMNS) {
    StringSink sink;
    Console out(sink, false);
    FUZZ_CHECK(!run_sheet(out, offset, limit));
    out.flush();
    std::string expected;
    for (const SheetRow& cells : window.rows) {
      expected += "│ ";
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t width = c == 0 ? 6 : c == 1 ? 11 : 12;
        expected += cells[c] + std::string(width - std::min(width, cells[c].size()), ' ');
        expected += c == 2 ? " │\n" : " │ ";
      }
    }
    FUZZ_CHECK(sink.text.find(expected) != std::string::npos);
    FUZZ_CHECK(sink.text.find("\n└") == sink.text.find("┤\n") + expected.size() + 3);
  }
  return 0;
}
