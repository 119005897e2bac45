// Tables registered by name, and the one query the program asks of them: per distinct text of
// one Utf8 column, the count, sum, mean, smallest and largest of a Float64 column. One pass over
// the rows into a hash table, then one sort of the groups by their bytes, so the table's order
// never leaks into a result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

namespace data_etl_engine::lakehouse {

struct AggregationRecord {
  std::string group_key;
  std::uint64_t count = 0;  // rows that contributed, at least 1
  double sum = 0.0;         // added in row order from 0.0
  double avg = 0.0;
  double min = 0.0;  // NaN only when every contributing value is NaN
  double max = 0.0;

  bool operator==(const AggregationRecord&) const = default;
};

// Threads: queries only read, so any number of threads may query one planner at once;
// register_table needs the planner to itself, as a change of a standard container does.
class DATA_ETL_ENGINE_API SqlQueryPlanner {
 public:
  // Stores `batch` under `name`, replacing (and dropping) a table already registered so.
  // Time logarithmic in the tables; the batch is moved, not copied. Throws std::bad_alloc when
  // memory runs out.
  void register_table(std::string_view name, ColumnarBatch batch);

  // std::nullopt when no table has that name; otherwise the groups in byte order of their
  // texts, empty when a column is missing, has the wrong kind (the group column must be Utf8,
  // the value column Float64: an Int64 one gives no groups either) or every row is null. A value
  // column shorter than the group column contributes nothing for the rows it lacks. The result
  // owns its keys.
  // Throws std::bad_alloc when memory runs out, and std::length_error for more distinct keys
  // than can be held; nothing else.
  // Cost: one pass over the rows (a hash and, for most rows, one look-up in a table under a
  // per-process random seed, so keys chosen to collide cannot be prepared), then a sort of the
  // g groups: O(rows + g log g) time. Memory: each distinct key's bytes once, a few words a
  // group, and the records.
  [[nodiscard]] std::optional<std::vector<AggregationRecord>> execute_group_by(
      std::string_view table, std::string_view group_column, std::string_view value_column) const;

  // The table registered under `name`, null if none: a view that lives until the planner
  // changes or ends. Time logarithmic in the tables.
  [[nodiscard]] const ColumnarBatch* find_table(std::string_view name) const noexcept;

 private:
  // A run registers a table or two: an ordered map, looked up by view, serves them.
  std::map<std::string, ColumnarBatch, std::less<>> tables_;
};

}  // namespace data_etl_engine::lakehouse
