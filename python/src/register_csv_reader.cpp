// read_csv and its table.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "data_etl_engine/ingest/csv_reader.hpp"

namespace data_etl_engine::python {

namespace {

using ingest::CsvProblem;
using ingest::CsvProblemKind;
using ingest::CsvTable;
using Table = std::shared_ptr<CsvTable>;

// The strings here are what Python sees as kind, and kind_named searches through them, so a
// changed spelling changes both directions at once. They are literals, so the returned pointer
// stays valid.
const char* name_of(CsvProblemKind kind) noexcept {
  switch (kind) {
    case CsvProblemKind::invalid_utf8:
      return "invalid_utf8";
    case CsvProblemKind::unterminated_quote:
      return "unterminated_quote";
    case CsvProblemKind::ragged_rows:
      return "ragged_rows";
    case CsvProblemKind::none:
      // Leaves the switch for the final return, which also covers a value outside the enumerators.
      // With no default label, a compiler can still warn about an enumerator that has no case.
      break;
  }
  return "none";
}

// Reverses name_of by trying each listed kind: "ragged_rows" fails the first comparison and
// matches the second. A new kind has to be added to this list as well as to name_of, or its name
// is refused here.
CsvProblemKind kind_named(std::string_view name) {
  for (const auto kind : {CsvProblemKind::unterminated_quote, CsvProblemKind::ragged_rows,
                          CsvProblemKind::invalid_utf8}) {
    if (name == name_of(kind)) return kind;
  }
  // The name "none" ends here too, because that kind is not in the list; a table without a problem
  // is described by None and not by a name.
  throw py::value_error("no CSV problem is named " + std::string(name));
}

// One ASCII character, as the reader takes a delimiter or a quote.
char character_of(py::handle value, const char* argument) {
  // Stays empty for a value that is neither str nor bytes, such as None or 44, so that it fails
  // the length test below and gets the same ValueError as a text of the wrong length.
  std::string_view text;
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
    text = value.cast<std::string_view>();
  // The size counts UTF-8 bytes, so the str "é" has size 2 and is refused by the first test, while
  // the bytes b"\xe9" have size 1 and are refused by the second. The cast matters where char is
  // signed: 0xE9 would be negative there and pass as less than 0x80.
  if (text.size() != 1 || static_cast<unsigned char>(text[0]) >= 0x80) {
    throw py::value_error(std::string(argument) + " must be one ASCII character, not " +
                          std::string(py::repr(value)));
  }
  return text[0];
}

std::string repr(const CsvProblem& problem) {
  return std::string("CsvProblem(kind='") + name_of(problem.kind) +
         "', line=" + std::to_string(problem.line) + ", byte=" + std::to_string(problem.byte) +
         ", count=" + std::to_string(problem.count) + ")";
}

bool same(const CsvProblem& a, const CsvProblem& b) {
  return a.kind == b.kind && a.line == b.line && a.byte == b.byte && a.count == b.count;
}

// Turns the kind none into Python's None, so that callers can test the property directly.
// Otherwise py::cast copies the problem, and the Python object does not depend on the table's
// lifetime.
py::object problem_of(const CsvTable& table) {
  if (table.problem.kind == CsvProblemKind::none) return py::none();
  return py::cast(table.problem);
}

// Raises the error decoding the text for Python's csv would raise: the decoder reads the text
// up to the end of the first bad sequence, so that the error names its place in the text.
[[noreturn]] void raise_not_utf8(std::string_view text, std::uint64_t byte) {
  // A UTF-8 sequence has at most four bytes, so four bytes from the bad one are enough for the
  // decoder to meet the error. With byte 10, a text of 1000 bytes is cut at 14 and one of 12 bytes
  // at 12.
  const std::size_t end = std::min<std::size_t>(text.size(), static_cast<std::size_t>(byte) + 4);
  PyObject* const decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(end), "strict");
  // A null result means the decoder has set a Python exception; error_already_set picks that one
  // up, so the caller gets the UnicodeDecodeError itself with its position.
  if (decoded == nullptr) throw py::error_already_set();
  // Reached only if Python's decoder accepts the bytes. The new str is owned here and has to be
  // released by hand before the throw, which keeps the promise of [[noreturn]]. UnicodeDecodeError
  // is a subclass of ValueError, so one except clause catches either outcome.
  Py_DECREF(decoded);
  throw py::value_error("the text is not UTF-8 at byte " + std::to_string(byte));
}

}  // namespace

void register_csv_reader(py::module_& m) {
  py::class_<CsvProblem>(m, "CsvProblem", "What read_csv had to decide for the caller.")
      .def_property_readonly(
          "kind", [](const CsvProblem& problem) { return name_of(problem.kind); },
          "\"unterminated_quote\" or \"ragged_rows\".")
      .def_readonly("line", &CsvProblem::line,
                    "The 1-based line of the first occurrence, counting every line end (LF, "
                    "CRLF, CR) before it, inside quotes too.")
      .def_readonly("byte", &CsvProblem::byte,
                    "The byte offset of the first occurrence: the quote left open, or the start "
                    "of the first record of another width.")
      .def_readonly("count", &CsvProblem::count,
                    "The records of another width for ragged_rows; 1 for unterminated_quote.")
      .def("__eq__", equal_by<CsvProblem>([](const CsvProblem& a, const CsvProblem& b) {
             return same(a, b);
           }),
           "__eq__(self, other, /)\n--\n\nThe same kind, place and count.")
      .def("__repr__", &repr, "__repr__(self, /)\n--\n\nThe kind, place and count.");

  py::class_<CsvTable, Table>(m, "CsvTable", "What read_csv read.")
      .def_property_readonly(
          "batch", [](const Table& table) { return Batch(table, &table->batch); },
          "The columns, one per header field, in order and named by it; a view that keeps the "
          "table alive.")
      .def_readonly("row_count", &CsvTable::row_count, "The records after the header.")
      .def_property_readonly(
          "problem", [](const CsvTable& table) { return problem_of(table); },
          "None, or the CsvProblem whose first occurrence comes first in the text.")
      .def("__eq__", equal_by<CsvTable>([](const CsvTable& a, const CsvTable& b) {
             // The problem counts as well: two tables with equal columns differ if their first
             // ragged record stands on another line.
             return a.row_count == b.row_count && same(a.problem, b.problem) &&
                    same_batch(a.batch, b.batch);
           }),
           "__eq__(self, other, /)\n--\n\nThe same columns, rows and problem.")
      .def(
          "__repr__",
          [](const CsvTable& table) {
            std::string columns;
            for (const lakehouse::Column& column : table.batch.columns) {
              // The separator depends on what has been gathered so far, so the first name gets
              // none and each later one is preceded by a comma and a space.
              columns += (columns.empty() ? "" : ", ") + repr_of(column.name);
            }
            return "CsvTable(row_count=" + std::to_string(table.row_count) + ", columns=[" +
                   columns + "], problem=" +
                   (table.problem.kind == CsvProblemKind::none ? std::string("None")
                                                               : repr(table.problem)) +
                   ")";
          },
          "__repr__(self, /)\n--\n\nThe rows, the columns' names and the problem.");

  m.def(
      "read_csv",
      [](py::handle source, py::handle delimiter, py::handle quote, bool header, bool infer_types,
         py::handle columns) {
        ingest::CsvOptions options;
        // The options are checked before the source is opened, so a bad delimiter or quote raises
        // without any file being mapped.
        options.delimiter = character_of(delimiter, "delimiter");
        options.quote = character_of(quote, "quote");
        options.header = header;
        options.infer_types = infer_types;
        // None leaves options.columns as CsvOptions sets it up; an empty list is not None and
        // still goes through names_of.
        if (!columns.is_none()) options.columns = names_of(columns, "columns", false);
        // Has to outlive the block without the GIL, because raise_not_utf8 reads the same bytes
        // again after a failed read.
        const Input input(source, "source", Input::Paths::mapped);
        Table table;
        try {
          // Declared inside the try, so unwinding destroys it and the GIL is held again before the
          // handler runs.
          const py::gil_scoped_release unlocked;
          table = shared(ingest::read_csv(input.view(), options));
        } catch (const std::invalid_argument& error) {
          throw py::value_error(error.what());
        }
        // A text that is not UTF-8 is reported by the reader as a problem and becomes an exception
        // only here, with the GIL held, as the decoder call needs. The table is dropped, so
        // read_csv itself never returns one of this kind.
        if (table->problem.kind == CsvProblemKind::invalid_utf8) {
          raise_not_utf8(input.view(), table->problem.byte);
        }
        return table;
      },
      py::arg("source"), py::kw_only(), py::arg("delimiter") = ",", py::arg("quote") = "\"",
      py::arg("header") = true, py::arg("infer_types") = true, py::arg("columns") = py::none(),
      "read_csv(source, *, delimiter=',', quote='\"', header=True, infer_types=True, "
      "columns=None)\n--\n\n"
      "Reads CSV as Python's csv.reader reads it (quoted fields with delimiters, line ends and "
      "doubled quotes; LF, CRLF and CR line ends; nothing trimmed; blank lines skipped), the "
      "first record naming the columns unless header is False (then col_1, col_2, ...). With "
      "infer_types, a column is Int64 or Float64 when every non-empty field reads as one, Utf8 "
      "otherwise; an empty field is a null. A record shorter than the first gives nulls, a "
      "longer one drops the rest (problem ragged_rows); a quote left open runs to the end "
      "(unterminated_quote). columns, a list of names as pandas' usecols takes them, keeps only "
      "the columns of those names, in the text's order, and reads the rest over without keeping "
      "them; a name no column has raises ValueError. A text that is not UTF-8 raises "
      "UnicodeDecodeError. source is a str (the text itself, never a file name), a bytes-like "
      "object or an os.PathLike, whose file is mapped and read in place. A buffer that another "
      "thread writes during the call gives unspecified values, never a crash.");

  m.def(
      "_csv_table",
      [](const Batch& batch, std::uint64_t row_count, py::handle problem) {
        CsvTable table;
        table.batch = batch.get();
        table.row_count = row_count;
        // None leaves the problem that a new CsvTable starts with.
        if (!problem.is_none()) {
          const auto parts = problem.cast<py::tuple>();
          // Element 0 is the kind by name, and elements 1 to 3 fill the other members in their
          // declared order. An unknown name raises ValueError, a negative number fails its cast,
          // and a tuple of fewer than four elements raises on the missing index.
          table.problem = {kind_named(parts[0].cast<std::string_view>()),
                           parts[1].cast<std::uint64_t>(), parts[2].cast<std::uint64_t>(),
                           parts[3].cast<std::uint64_t>()};
        }
        return shared(std::move(table));
      },
      "_csv_table(batch, row_count, problem)\n--\n\nA CsvTable from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
