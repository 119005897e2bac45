// read_ndjson and its table.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "bindings.hpp"
#include "data_etl_engine/ingest/ndjson_reader.hpp"

namespace data_etl_engine::python {

namespace {

using ingest::NdjsonTable;
using Table = std::shared_ptr<NdjsonTable>;

// The counts tell apart tables whose columns look the same. For the key "a", the line {} gives a
// row of null with invalid_lines 0, and the line [1] gives the same row with invalid_lines 1, so
// the two tables are not equal.
bool same(const NdjsonTable& a, const NdjsonTable& b) {
  return a.row_count == b.row_count && a.invalid_lines == b.invalid_lines &&
         a.first_invalid_line == b.first_invalid_line && same_batch(a.batch, b.batch);
}

}  // namespace

void register_ndjson_reader(py::module_& m) {
  // Held by shared_ptr so that the batch getter can pass the owner on with the address of the
  // member; a Batch taken from a temporary table stays usable after the table's own Python object
  // is gone.
  py::class_<NdjsonTable, Table>(m, "NdjsonTable", "What read_ndjson read.")
      .def_property_readonly(
          "batch", [](const Table& table) { return Batch(table, &table->batch); },
          "The columns, one per key, in the order given and named by it; a view that keeps the "
          "table alive.")
      .def_readonly("row_count", &NdjsonTable::row_count,
                    "The lines that are not blank, one row each.")
      .def_readonly("invalid_lines", &NdjsonTable::invalid_lines,
                    "The lines that are not one valid JSON object (their rows are nulls).")
      .def_readonly("first_invalid_line", &NdjsonTable::first_invalid_line,
                    "The first invalid line's 1-based number in the text, blank lines counted; "
                    "0 when there is none.")
      .def("__eq__", equal_by<NdjsonTable>(same),
           "__eq__(self, other, /)\n--\n\nThe same columns, rows and counts.")
      .def(
          "__repr__",
          [](const NdjsonTable& table) {
            std::string columns;
            for (const lakehouse::Column& column : table.batch.columns) {
              // The separator is chosen by whether a name has been added already, so a table
              // without columns shows an empty pair of brackets.
              columns.append(columns.empty() ? "" : ", ").append(repr_of(column.name));
            }
            return std::string("NdjsonTable(row_count=")
                .append(std::to_string(table.row_count))
                .append(", columns=[")
                .append(columns)
                .append("], invalid_lines=")
                .append(std::to_string(table.invalid_lines))
                .append(", first_invalid_line=")
                .append(std::to_string(table.first_invalid_line))
                .append(")");
          },
          "__repr__(self, /)\n--\n\nThe rows, the columns' names and the invalid lines.");

  m.def(
      "read_ndjson",
      [](py::handle source, py::handle keys) {
        // Owns the key names for the whole call. The views below point into these strings, so the
        // vector must not grow, shrink or be moved from once they are made.
        const std::vector<std::string> owned = names_of(keys, "keys", true);
        const std::vector<std::string_view> views(owned.begin(), owned.end());
        const Input input(source, "source", Input::Paths::mapped);
        // Declared last on purpose of order: locals are destroyed in reverse, so the GIL is back
        // before input and the key names go away. Placed above input, it would leave the Python
        // source to be read without the GIL.
        const py::gil_scoped_release unlocked;
        // The shared table is made while the GIL is still released, which is fine because it is a
        // plain C++ object; pybind11 wraps it for Python only after the lambda has returned and
        // the GIL is held again.
        return shared(ingest::read_ndjson(input.view(), views));
      },
      py::arg("source"), py::arg("keys"),
      "read_ndjson(source, keys)\n--\n\n"
      "Reads JSON Lines as json.loads reads each line: a row per line that is not blank, and "
      "for each key the value of the top-level member of that name (escapes decoded; the last "
      "one when a name is given twice; members of nested objects never match). A column is "
      "Int64 when every value in it is an integer that fits 64 bits, else Float64 when every one "
      "is a number, else Utf8, where a string is its decoded text and any other value its JSON "
      "text as written; an absent member or null is a null. A line that is not one valid JSON "
      "object (strict UTF-8, no lone surrogates, no NaN or Infinity, no byte-order mark) gives "
      "a row of nulls and is counted. keys is a list of str or UTF-8 bytes, compared byte for "
      "byte with the decoded names. source is a str (the text itself, never a file name), a "
      "bytes-like object or an os.PathLike, whose file is mapped and read in place. A buffer "
      "that another thread writes during the call gives unspecified values, never a crash.");

  m.def(
      "_ndjson_table",
      [](const Batch& batch, std::uint64_t row_count, std::uint64_t invalid_lines,
         std::uint64_t first_invalid_line) {
        // The members are set by name, so this does not depend on their declared order. The counts
        // are taken as passed: nothing checks that row_count fits the batch or that
        // first_invalid_line is 0 when invalid_lines is.
        NdjsonTable table;
        table.batch = batch.get();
        table.row_count = row_count;
        table.invalid_lines = invalid_lines;
        table.first_invalid_line = first_invalid_line;
        // Moves the table into its shared holder, as it is not used here afterwards.
        return shared(std::move(table));
      },
      "_ndjson_table(batch, row_count, invalid_lines, first_invalid_line)\n--\n\nAn NdjsonTable "
      "from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
