#include "infinite_spreadsheet.hpp"

#include <algorithm>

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

}  // namespace brannoway_lakehouse
