#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

#include <algorithm>
#include <cmath>

#include "detail/text_table.hpp"

namespace data_etl_engine::lakehouse {
namespace {

struct GroupAccumulator {
  std::uint64_t count;
  double sum;
  double min;
  double max;
};

// A NaN operand is ignored: the other one wins, so NaN survives only while it is all there is;
// on a tie the first operand stays. Written so that the compiler tests `a` for NaN with a branch
// that is almost never taken and then takes one minsd (maxsd), whose answer is `b` only when
// `b` is below (above) `a`: a conditional expression of both tests would send the doubles
// through general registers.
double min_ignoring_nan(double a, double b) { return a == a && !(b < a) ? a : b; }
double max_ignoring_nan(double a, double b) { return a == a && !(b > a) ? a : b; }

// A row is null when its flag says so; a row past the end of the flags counts as present.
bool is_null(const std::vector<bool>& validity, std::size_t row) {
  return row < validity.size() && !validity[row];
}

// Whether the first `rows` rows are all present.
bool all_set(const std::vector<bool>& validity, std::size_t rows) {
  const auto end = validity.begin() + static_cast<std::ptrdiff_t>(std::min(rows, validity.size()));
  return std::find(validity.begin(), end, false) == end;
}

}  // namespace

void SqlQueryPlanner::register_table(std::string_view name, ColumnarBatch batch) {
  if (const auto found = tables_.find(name); found != tables_.end()) {
    found->second = std::move(batch);
  } else {
    tables_.emplace(std::string(name), std::move(batch));
  }
}

const ColumnarBatch* SqlQueryPlanner::find_table(std::string_view name) const noexcept {
  const auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : &found->second;
}

std::optional<std::vector<AggregationRecord>> SqlQueryPlanner::execute_group_by(
    std::string_view table, std::string_view group_column, std::string_view value_column) const {
  const auto found = tables_.find(table);
  if (found == tables_.end()) return std::nullopt;
  const ColumnarBatch& batch = found->second;

  std::vector<AggregationRecord> records;
  const Column* group = batch.find_column(group_column);
  const Column* value = batch.find_column(value_column);
  if (group == nullptr || value == nullptr) return records;
  const auto* keys = std::get_if<Utf8>(&group->data);
  const auto* numbers = std::get_if<Float64>(&value->data);
  if (keys == nullptr || numbers == nullptr) return records;

  // One pass over the rows; a group's key is copied the first time it is seen. Rows are
  // tested for nulls only when a column has any.
  detail::TextTable<GroupAccumulator> groups;
  const std::size_t rows = std::min(keys->values.size(), numbers->values.size());
  const bool all_present = all_set(group->validity, rows) && all_set(value->validity, rows);
  // The keys all lie in one buffer, so a short one can be read as two words at once.
  const char* const keys_end = keys->values.bytes().data() + keys->values.bytes().size();
  // Keys are hashed a block at a time and their index slots fetched before any of them is
  // looked up, so the look-ups do not wait on memory one after another.
  constexpr std::size_t BLOCK = 16;
  detail::TextKey hashed[BLOCK];
  auto key = keys->values.begin();
  for (std::size_t first = 0; first < rows; first += BLOCK) {
    const std::size_t count = std::min(BLOCK, rows - first);
    for (std::size_t i = 0; i < count; ++i, ++key) {
      hashed[i] = groups.key_in(*key, keys_end);
      groups.prefetch(hashed[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t row = first + i;
      if (!all_present && (is_null(group->validity, row) || is_null(value->validity, row))) {
        continue;
      }
      const double v = numbers->values[row];
      GroupAccumulator& acc = groups.find_or_insert(hashed[i], [v] {
        return GroupAccumulator{0, 0.0, v, v};
      });
      acc.count += 1;
      acc.sum += v;
      acc.min = min_ignoring_nan(acc.min, v);
      acc.max = max_ignoring_nan(acc.max, v);
    }
  }

  records.reserve(groups.size());
  groups.for_each([&records](std::string_view group_key, const GroupAccumulator& acc) {
    // Every group holds the row that made it, so the count is never zero.
    const double avg = acc.sum / static_cast<double>(acc.count);
    records.push_back({std::string(group_key), acc.count, acc.sum, avg, acc.min, acc.max});
  });
  std::stable_sort(records.begin(), records.end(),
                   [](const AggregationRecord& a, const AggregationRecord& b) {
                     return a.group_key < b.group_key;
                   });
  return records;
}

}  // namespace data_etl_engine::lakehouse
