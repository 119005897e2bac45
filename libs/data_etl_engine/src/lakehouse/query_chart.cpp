/*
 * Draws aggregation records as a boxed text chart, one row per record in the order given. A first
 * pass over the sums finds their peak and total; the second scales each bar by the peak and each
 * percentage by the total.
 */
#include "data_etl_engine/lakehouse/query_chart.hpp"

#include <cmath>
#include <limits>

#include "data_etl_engine/text.hpp"

namespace data_etl_engine::lakehouse {
namespace {

constexpr std::string_view TITLE = "│ 📊 BRANNOWAY FAST SQL QUERY VISUALIZER (FB2)           │";
constexpr std::string_view BAR_CELL = "█";
constexpr int BOX_WIDTH = 56;

void append_border(std::string& out, std::string_view left, std::string_view right) {
  out += left;
  for (int i = 0; i < BOX_WIDTH; ++i) out += "─";
  out += right;
}

// Rounds half away from zero, then clamps into the unsigned range: a double converted to an
// integer out of range is undefined, so negative and NaN give 0 and huge values the maximum.
std::uint64_t cell_count(double cells) {
  const double rounded = std::round(cells);
  if (!(rounded > 0.0)) return 0;
  // 2^64 is the first double out of range; the maximum, 2^64 - 1, has no exact double to compare
  // with.
  if (rounded >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::string render_query_chart(std::span<const AggregationRecord> records,
                               std::uint64_t bar_width) {
  if (records.empty()) return std::string(EMPTY_CHART_TEXT);

  double peak = 0.0;
  double total = 0.0;
  for (const AggregationRecord& record : records) {
    if (record.sum > peak) peak = record.sum;  // false for NaN, so NaN is ignored
    total += record.sum;
  }
  // At least 1, so never a division by zero; a peak of 0.5 at width 20 fills 10 cells.
  const double scale = peak > 1.0 ? peak : 1.0;

  std::string out;
  append_border(out, "┌", "┐");
  out += '\n';
  out += TITLE;
  out += '\n';
  append_border(out, "├", "┤");
  for (const AggregationRecord& record : records) {
    const std::uint64_t cells = cell_count(record.sum / scale * static_cast<double>(bar_width));
    std::string bar;
    bar.reserve(cells * BAR_CELL.size());
    for (std::uint64_t i = 0; i < cells; ++i) bar += BAR_CELL;
    // Negative sums lower the total, so 30 and -10 give 150.0 and -50.0; one NaN sum makes every
    // share 0.0.
    const double share = total > 0.0 ? record.sum / total * 100.0 : 0.0;

    out += "\n│ ";
    data_etl_engine::append_left_aligned(out, record.group_key, 14);
    out += " | ";
    // Padding counts code points, not bytes; a bar over 25 cells is not cut and widens its row.
    data_etl_engine::append_left_aligned(out, bar, 25);
    out += " | ";
    data_etl_engine::append_right_aligned(out, data_etl_engine::format_fixed(record.sum, 2), 9);
    out += " (";
    data_etl_engine::append_right_aligned(out, data_etl_engine::format_fixed(share, 1), 5);
    out += "%)";
  }
  out += '\n';
  append_border(out, "└", "┘");
  return out;
}

}  // namespace data_etl_engine::lakehouse
