#include <algorithm>
#include <array>
#include <cstring>

#include "data_etl_engine/text.hpp"
#include "infinite_spreadsheet.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {
namespace {

constexpr std::string_view LEFT = "│ ";
constexpr std::string_view JOINT = " │ ";
constexpr std::string_view RIGHT = " │\n";
constexpr std::size_t ID_WIDTH = 6;
constexpr std::size_t REVENUE_WIDTH = 11;
constexpr std::size_t STATUS_WIDTH = 12;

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

void cell_row(Console& out, std::span<const std::string_view, 3> cells) {
  out.write(LEFT);
  out.padded(cells[0], ID_WIDTH);
  out.write(JOINT);
  out.padded(cells[1], REVENUE_WIDTH);
  out.write(JOINT);
  out.padded(cells[2], STATUS_WIDTH);
  out.write(RIGHT);
}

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

// The fast path of the table: the cells of SHEET_COLUMNS written straight into the console's
// buffer, digits and padding included, with no text per cell. It prints exactly what
// `cell_row` prints for the cells of load_window (the tests compare them); every cell is
// ASCII, so a byte is a code point.
void sheet_rows(Console& out, std::uint64_t start, std::uint64_t end) {
  static_assert(REVENUE_WIDTH < DecimalCounter::FIELD && ID_WIDTH < DecimalCounter::FIELD);
  static constexpr std::string_view DECIMALS[2] = {".00", ".50"};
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
    p += std::max(id.digits(), ID_WIDTH);
    std::memcpy(p, JOINT.data(), JOINT.size());
    p += JOINT.size();
    std::memcpy(p, revenue.field(), DecimalCounter::FIELD);
    std::memcpy(p + revenue.digits(), DECIMALS[odd].data(), 3);
    p += std::max(revenue.digits() + 3, REVENUE_WIDTH);
    std::memcpy(p, STATUS[odd].data(), STATUS[odd].size());
    p += STATUS[odd].size();
    out.commit(static_cast<std::size_t>(p - first));
    id.advance(1);
    revenue.advance(odd != 0 ? 15 : 14);
  }
}

}  // namespace

RunResult run_sheet(Console& out, std::uint64_t offset, std::uint64_t limit) {
  out.banner(Style::BoldBrightCyan, "📊 [THE INFINITE DESKTOP SPREADSHEET (RF1)]");
  const auto [start, end] = window_bounds(offset, limit);
  using data_etl_engine::format_uint;
  out.item("Virtual Dataset Capacity: ", Style::Green, format_uint(TOTAL_ROWS), " Rows");
  out.item("Visible Window: Rows ", format_uint(start) + " to " + format_uint(end));

  border(out, "┌", "┬", "┐");
  cell_row(out, SHEET_COLUMNS);
  border(out, "├", "┼", "┤");
  sheet_rows(out, start, end);
  border(out, "└", "┴", "┘");
  return std::nullopt;
}

}  // namespace brannoway_lakehouse
