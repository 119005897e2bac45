#include "infinite_spreadsheet.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "data_etl_engine/text.hpp"

namespace brannoway_lakehouse {
namespace {

namespace text = data_etl_engine;

enum class CellRule { Id, Revenue, Status, Generic };

CellRule rule_for(std::string_view name) noexcept {
  if (name == "id") return CellRule::Id;
  if (name == "revenue") return CellRule::Revenue;
  if (name == "status") return CellRule::Status;
  return CellRule::Generic;
}

std::string cell(CellRule rule, std::size_t position, std::uint64_t row) {
  std::string out;
  switch (rule) {
    case CellRule::Id:
      text::append_uint(out, row + 1);
      break;
    case CellRule::Revenue:
      text::append_fixed(out, static_cast<double>(row) * 14.5 + 100.0, 2);
      break;
    case CellRule::Status:
      out = row % 2 == 0 ? "SETTLED" : "PENDING";
      break;
    case CellRule::Generic:
      out = "Cell_";
      text::append_uint(out, position);
      out += '_';
      text::append_uint(out, row);
      break;
  }
  return out;
}

constexpr std::string_view LEFT = "│ ";
constexpr std::string_view JOINT = " │ ";
constexpr std::string_view RIGHT = " │\n";

// A decimal number kept as ASCII digits, followed by spaces, and advanced by small steps:
// consecutive rows differ by little, so a carry rarely reaches past the last two digits, and
// that is far cheaper than formatting every number afresh.
class DecimalCounter {
 public:
  // Room for the digits of any 64-bit value and, after them, a field's worth of spaces.
  static constexpr std::size_t FIELD = 16;

  explicit DecimalCounter(std::uint64_t value) {
    text_.fill('0');
    std::memset(text_.data() + END, ' ', FIELD);
    first_ = END;
    do {
      text_[--first_] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }

  void advance(unsigned step) noexcept {
    std::size_t at = END;
    for (unsigned carry = step; carry != 0; carry /= 10) {
      --at;
      carry += static_cast<unsigned>(text_[at] - '0');
      text_[at] = static_cast<char>('0' + carry % 10);
    }
    if (at < first_) first_ = at;
  }

  // The digits, then spaces, FIELD bytes in all whatever the length.
  const char* field() const noexcept { return text_.data() + first_; }
  std::size_t digits() const noexcept { return END - first_; }

 private:
  static constexpr std::size_t END = 24;
  std::array<char, END + FIELD> text_;
  std::size_t first_;
};

}  // namespace

WindowBounds window_bounds(std::uint64_t offset, std::uint64_t limit) noexcept {
  const std::uint64_t start = std::min(offset, TOTAL_ROWS);
  // Clip the limit to the room left instead of adding first: the sum may not fit in 64 bits.
  return {start, start + std::min(limit, TOTAL_ROWS - start)};
}

SpreadsheetWindow load_window(std::span<const std::string_view, 3> columns, std::uint64_t offset,
                              std::uint64_t limit) {
  const auto [start, end] = window_bounds(offset, limit);
  const std::array<CellRule, 3> rules = {rule_for(columns[0]), rule_for(columns[1]),
                                         rule_for(columns[2])};
  SpreadsheetWindow window;
  window.columns = {std::string(columns[0]), std::string(columns[1]), std::string(columns[2])};
  window.start_row = start;
  window.visible_rows = end - start;
  window.rows.reserve(end - start);
  for (std::uint64_t row = start; row < end; ++row) {
    window.rows.push_back({cell(rules[0], 0, row), cell(rules[1], 1, row), cell(rules[2], 2, row)});
  }
  return window;
}

void write_cell_row(Console& out, std::span<const std::string_view, 3> cells) {
  for (std::size_t column = 0; column < cells.size(); ++column) {
    out.write(column == 0 ? LEFT : JOINT);
    out.padded(cells[column], SHEET_WIDTHS[column]);
  }
  out.write(RIGHT);
}

// The fast path: digits and padding written in place, with no text per cell. It follows the
// rules of `cell` above for "id", "revenue" and "status"; every cell is ASCII, so a byte is a
// code point.
void write_sheet_rows(Console& out, std::uint64_t start, std::uint64_t end) {
  static_assert(SHEET_WIDTHS[1] < DecimalCounter::FIELD && SHEET_WIDTHS[0] < DecimalCounter::FIELD);
  static constexpr std::string_view DECIMALS[2] = {".00", ".50"};
  static_assert(SHEET_WIDTHS[2] == 12, "the status cells below are padded to the third width");
  static constexpr std::string_view STATUS[2] = {" │ SETTLED      │\n", " │ PENDING      │\n"};
  constexpr std::size_t MOST =
      LEFT.size() + 2 * DecimalCounter::FIELD + JOINT.size() + 3 + STATUS[0].size();
  // The id is row + 1; the revenue, row × 14.5 + 100.0, is a whole or half number below
  // 2^53, so it is exact in binary, its decimals are .00 or .50 by the row's parity, and its
  // integer part is (29 × row + 200) / 2: 14 more after an even row, 15 after an odd one.
  DecimalCounter id(start + 1);
  DecimalCounter revenue((29 * start + 200) / 2);
  for (std::uint64_t row = start; row < end; ++row) {
    const std::size_t odd = row % 2;
    char* const first = out.reserve(MOST);
    char* p = first;
    std::memcpy(p, LEFT.data(), LEFT.size());
    p += LEFT.size();
    std::memcpy(p, id.field(), DecimalCounter::FIELD);
    p += std::max(id.digits(), SHEET_WIDTHS[0]);
    std::memcpy(p, JOINT.data(), JOINT.size());
    p += JOINT.size();
    std::memcpy(p, revenue.field(), DecimalCounter::FIELD);
    std::memcpy(p + revenue.digits(), DECIMALS[odd].data(), 3);
    p += std::max(revenue.digits() + 3, SHEET_WIDTHS[1]);
    std::memcpy(p, STATUS[odd].data(), STATUS[odd].size());
    p += STATUS[odd].size();
    out.commit(static_cast<std::size_t>(p - first));
    id.advance(1);
    revenue.advance(odd != 0 ? 15 : 14);
  }
}

}  // namespace brannoway_lakehouse
