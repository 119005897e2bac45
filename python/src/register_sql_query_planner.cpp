// SqlQueryPlanner, its records and the chart of them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <map>

#include "bindings.hpp"
#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"

namespace data_etl_engine::python {

namespace {

using lakehouse::AggregationRecord;
using lakehouse::SqlQueryPlanner;

// A planner that Python threads may share. A query lets go of the GIL while it reads, so
// another thread may register a table of the same name meanwhile: each table is a planner of
// its own, held by every query that reads it, and a registration puts a new one in its place.
// A query reads the table it started with or the new one, whole, and never a freed one; any
// number of queries run at once.
class SharedPlanner {
 public:
  // Works in two phases: the copy is built without the GIL in a planner no other thread can see
  // yet, then put into the map with the GIL held. A registration that throws while copying leaves
  // the map as it was.
  void register_table(std::string_view name, const Batch& batch) {
    std::shared_ptr<const lakehouse::ColumnarBatch> source = batch.shared();
    std::shared_ptr<SqlQueryPlanner> table;
    {
      // Held here, the source stays as it is: a change to it meanwhile is made to a copy.
      const py::gil_scoped_release unlocked;
      table = std::make_shared<SqlQueryPlanner>();
      table->register_table(name, *source);
    }
    // Looked up only now, with the GIL back: another thread may have registered the same name
    // during the copy, so an earlier answer could be out of date. Of two such registrations, the
    // one that gets here last stays.
    if (const auto found = tables_.find(name); found != tables_.end()) {
      // Only the map's reference moves to the new planner. A query or batch that holds the old one
      // keeps it alive until it is done.
      found->second = std::move(table);
    } else {
      tables_.emplace(std::string(name), std::move(table));
    }
  }

  // The name is looked up twice: here to pick the planner, then inside that planner, which
  // registered its single table under the same name.
  [[nodiscard]] std::optional<std::vector<AggregationRecord>> execute_group_by(
      std::string_view name, std::string_view group_column, std::string_view value_column) const {
    const auto found = tables_.find(name);
    // Becomes None in Python, which keeps an unknown table apart from the empty list.
    if (found == tables_.end()) return std::nullopt;
    // A copy of the pointer, taken before the GIL goes: a reference into the map could be replaced
    // by register_table in mid-query. Being declared before the release, it is also dropped after
    // the GIL is back.
    const std::shared_ptr<const SqlQueryPlanner> table = found->second;
    // From here on the map must not be touched, since the GIL is what guards it.
    const py::gil_scoped_release unlocked;
    return table->execute_group_by(name, group_column, value_column);
  }

  // The tables in name order, each a batch that views the planner's own copy.
  [[nodiscard]] std::vector<std::pair<std::string, Batch>> tables() const {
    std::vector<std::pair<std::string, Batch>> out;
    for (const auto& [name, table] : tables_) {
      // The batch gets the planner's shared_ptr along with the table, so it stays valid after the
      // name is registered again.
      out.emplace_back(name, Batch(table, table->find_table(name)));
    }
    return out;
  }

 private:
  // Read and changed only with the GIL held. The planners are const, so one is never altered once
  // it is in the map, which lets queries read it without a lock. std::less<> lets find take a
  // string_view without building a std::string.
  std::map<std::string, std::shared_ptr<const SqlQueryPlanner>, std::less<>> tables_;
};

// Both lists come in name order, so comparing them position by position is enough, whatever order
// the tables were registered in. With tables a, b against a, c the loop stops at i = 1.
bool same(const SharedPlanner& a, const SharedPlanner& b) {
  const auto left = a.tables();
  const auto right = b.tables();
  // Must come before the loop, which indexes right by left's size.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].first != right[i].first ||
        !same_batch(left[i].second.get(), right[i].second.get())) {
      return false;
    }
  }
  return true;
}

std::string repr(const SharedPlanner& planner) {
  std::string names;
  for (const auto& [name, batch] : planner.tables()) {
    names += (names.empty() ? "" : ", ") + repr_of(name);
  }
  return "SqlQueryPlanner(tables=[" + names + "])";
}

// The figures go through Python's own float repr, so 0.1 reads as 0.1, where std::to_string would
// give 0.100000 and turn 1e-9 into 0.000000. This needs the GIL.
std::string repr(const AggregationRecord& record) {
  return "AggregationRecord(group_key=" + repr_of(record.group_key) +
         ", count=" + std::to_string(record.count) +
         ", sum=" + std::string(py::repr(py::float_(record.sum))) +
         ", avg=" + std::string(py::repr(py::float_(record.avg))) +
         ", min=" + std::string(py::repr(py::float_(record.min))) +
         ", max=" + std::string(py::repr(py::float_(record.max))) + ")";
}

}  // namespace

void register_sql_query_planner(py::module_& m) {
  // No constructor is bound: Python gets records from execute_group_by or from _aggregation_record
  // below.
  py::class_<AggregationRecord>(m, "AggregationRecord", "One group of a group-by.")
      .def_property_readonly(
          "group_key", [](const AggregationRecord& record) { return text_of(record.group_key); },
          "The group's text.")
      .def_readonly("count", &AggregationRecord::count, "Rows that contributed, at least 1.")
      .def_readonly("sum", &AggregationRecord::sum, "Their values added in row order from 0.0.")
      .def_readonly("avg", &AggregationRecord::avg, "sum / count.")
      .def_readonly("min", &AggregationRecord::min, "The smallest value.")
      .def_readonly("max", &AggregationRecord::max, "The largest value.")
      .def("__eq__", equal_by<AggregationRecord>(std::equal_to<>()),
           "__eq__(self, other, /)\n--\n\nThe same key and figures.")
      .def("__repr__", py::overload_cast<const AggregationRecord&>(&repr),
           "__repr__(self, /)\n--\n\nThe key and the figures.");

  py::class_<SharedPlanner>(m, "SqlQueryPlanner",
                            "Tables registered by name, and a group-by over them. Threads may "
                            "share one: a query reads the table it started with, whole, "
                            "whatever is registered meanwhile.")
      .def(py::init<>(), "__init__(self)\n--\n\nA planner without tables.")
      .def("register_table", &SharedPlanner::register_table, py::arg("name"), py::arg("batch"),
           "register_table(self, name, batch)\n--\n\nRegisters a copy of the batch under the "
           "name, in place of a table registered so before; the caller's batch and its views "
           "stay as they are.")
      .def("execute_group_by", &SharedPlanner::execute_group_by, py::arg("table"),
           py::arg("group_column"), py::arg("value_column"),
           "execute_group_by(self, table, group_column, value_column)\n--\n\n"
           "Per distinct text of the Utf8 group column, the count, sum, mean, smallest and "
           "largest of the Float64 value column, in byte order of the texts; None when no table "
           "has that name, an empty list when a column is missing or of another kind.")
      .def("tables", &SharedPlanner::tables,
           "tables(self)\n--\n\nThe registered tables as (name, batch) pairs in name order; each "
           "batch views the planner's copy.")
      .def("__eq__", equal_by<SharedPlanner>([](const SharedPlanner& a, const SharedPlanner& b) {
             return same(a, b);
           }),
           "__eq__(self, other, /)\n--\n\nThe same names with equal tables.")
      .def("__repr__", py::overload_cast<const SharedPlanner&>(&repr),
           "__repr__(self, /)\n--\n\nThe tables' names.");

  m.def(
      "render_query_chart",
      [](const std::vector<AggregationRecord>& records, std::uint64_t bar_width) {
        std::string chart;
        {
          // The records are already a C++ vector converted from the Python list, so drawing needs
          // no GIL and a change to that list meanwhile does not reach it.
          const py::gil_scoped_release unlocked;
          chart = lakehouse::render_query_chart(records, bar_width);
        }
        // Makes a Python str, so it has to wait until the block has taken the GIL back.
        return text_of(chart);
      },
      py::arg("records"), py::arg("bar_width"),
      "render_query_chart(records, bar_width)\n--\n\nThe records drawn as a boxed bar chart, the "
      "longest bar bar_width cells wide.");

  // The figures are stored as given; avg is not worked out again from sum and count, so a pickled
  // record comes back with the same values.
  m.def(
      "_aggregation_record",
      [](std::string group_key, std::uint64_t count, double sum, double avg, double min,
         double max) { return AggregationRecord{std::move(group_key), count, sum, avg, min, max}; },
      "_aggregation_record(group_key, count, sum, avg, min, max)\n--\n\nAn AggregationRecord "
      "from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
