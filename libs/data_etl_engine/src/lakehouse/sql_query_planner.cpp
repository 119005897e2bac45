#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

#include <algorithm>
#include <cmath>

#include "data_etl_engine/detail/text_hash.hpp"

namespace data_etl_engine::lakehouse {
namespace {

struct GroupAccumulator {
  std::uint64_t count;
  double sum;
  double min;
  double max;
};

// Groups of one query, found by a view of the key: an open-addressing table of key hashes
// with a power-of-two size, so a probe costs a mask instead of a division and rarely more than
// one comparison. A key is copied only the first time it is seen.
class GroupTable {
 public:
  GroupAccumulator& find_or_insert(std::string_view key, double first_value) {
    const std::uint64_t hash = detail::TextHash{}(key);
    std::size_t slot = hash & mask_;
    while (slots_[slot].group != 0) {
      const Slot& candidate = slots_[slot];
      if (candidate.hash == hash && keys_[candidate.group - 1] == key) {
        return accumulators_[candidate.group - 1];
      }
      slot = (slot + 1) & mask_;
    }
    keys_.emplace_back(key);
    accumulators_.push_back({0, 0.0, first_value, first_value});
    slots_[slot] = {hash, keys_.size()};
    if (2 * keys_.size() > slots_.size()) grow();
    return accumulators_.back();
  }

  std::vector<AggregationRecord> records() && {
    std::vector<AggregationRecord> out;
    out.reserve(keys_.size());
    for (std::size_t group = 0; group < keys_.size(); ++group) {
      const GroupAccumulator& acc = accumulators_[group];
      const double avg = acc.count == 0 ? 0.0 : acc.sum / static_cast<double>(acc.count);
      out.push_back({std::move(keys_[group]), acc.count, acc.sum, avg, acc.min, acc.max});
    }
    return out;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t group = 0;  // 1-based index into keys_; 0 marks an empty slot
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.group == 0) continue;
      std::size_t slot = entry.hash & mask_;
      while (slots_[slot].group != 0) slot = (slot + 1) & mask_;
      slots_[slot] = entry;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t mask_ = 63;
  std::vector<std::string> keys_;
  std::vector<GroupAccumulator> accumulators_;
};

// A NaN operand is ignored: the other one wins, so NaN survives only while it is all there is.
double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

// A row is null when its flag says so; a row past the end of the flags counts as present.
bool is_null(const std::vector<bool>& validity, std::size_t row) {
  return row < validity.size() && !validity[row];
}

}  // namespace

void SqlQueryPlanner::register_table(std::string_view name, ColumnarBatch batch) {
  if (const auto found = tables_.find(name); found != tables_.end()) {
    found->second = std::move(batch);
  } else {
    tables_.emplace(std::string(name), std::move(batch));
  }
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

  // One pass, no allocation per row.
  GroupTable groups;
  const std::size_t rows = std::min(keys->values.size(), numbers->values.size());
  for (std::size_t row = 0; row < rows; ++row) {
    if (is_null(group->validity, row) || is_null(value->validity, row)) continue;
    const double v = numbers->values[row];
    GroupAccumulator& acc = groups.find_or_insert(keys->values[row], v);
    acc.count += 1;
    acc.sum += v;
    acc.min = min_ignoring_nan(acc.min, v);
    acc.max = max_ignoring_nan(acc.max, v);
  }

  records = std::move(groups).records();
  std::stable_sort(records.begin(), records.end(),
                   [](const AggregationRecord& a, const AggregationRecord& b) {
                     return a.group_key < b.group_key;
                   });
  return records;
}

}  // namespace data_etl_engine::lakehouse
