// crack_csv and its result.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "data_etl_engine/ingest/csv_cracker.hpp"

namespace data_etl_engine::python {

namespace {

using ingest::CrackResult;
using Result = std::shared_ptr<CrackResult>;

// The two doubles go through Python's own float repr, which gives the shortest digits that read
// back as the same value; std::to_string would cut them to six decimals and show 0.0000004 as
// 0.000000. This creates Python objects, so the GIL must be held here. The batch is left out of
// the text.
std::string repr(const CrackResult& result) {
  return "CrackResult(target=" + repr_of(result.target) +
         ", byte_count=" + std::to_string(result.byte_count) +
         ", row_count=" + std::to_string(result.row_count) +
         ", column_count=" + std::to_string(result.column_count) +
         ", duration_ms=" + std::string(py::repr(py::float_(result.duration_ms))) +
         ", throughput_mb_s=" + std::string(py::repr(py::float_(result.throughput_mb_s))) + ")";
}

// Compares the doubles exactly, so two runs over the same bytes are equal only if their timings
// match too; a result rebuilt from its parts carries the same timings over. The figures come
// first, and the && chain reaches same_batch only when all of them agree.
bool same(const CrackResult& a, const CrackResult& b) {
  return a.target == b.target && a.byte_count == b.byte_count && a.row_count == b.row_count &&
         a.column_count == b.column_count && a.duration_ms == b.duration_ms &&
         a.throughput_mb_s == b.throughput_mb_s && same_batch(a.batch, b.batch);
}

}  // namespace

void register_csv_cracker(py::module_& m) {
  // The shared_ptr holder lets the batch getter receive the owning pointer and hand it to Batch
  // along with the address of the member inside it.
  py::class_<CrackResult, Result>(m, "CrackResult", "What crack_csv found, and its columns.")
      .def_readonly("target", &CrackResult::target, "The name passed in, a label only.")
      .def_readonly("byte_count", &CrackResult::byte_count,
                    "The whole input's bytes, header and line breaks included.")
      .def_readonly("row_count", &CrackResult::row_count, "Non-blank lines after the header.")
      .def_readonly("column_count", &CrackResult::column_count,
                    "Fields of the first data row; 0 without rows.")
      .def_readonly("duration_ms", &CrackResult::duration_ms,
                    "The time of UTF-8 validation and splitting, at least 0.01 ms.")
      .def_readonly("throughput_mb_s", &CrackResult::throughput_mb_s,
                    "Input MiB per second of duration_ms.")
      .def_property_readonly(
          "batch", [](const Result& result) { return Batch(result, &result->batch); },
          "The columns col_1, col_2, ..., of texts; a view that keeps the result alive.")
      .def("__eq__", equal_by<CrackResult>([](const CrackResult& a, const CrackResult& b) {
             return same(a, b);
           }),
           "__eq__(self, other, /)\n--\n\nEvery figure and column the same.")
      .def("__repr__", &repr, "__repr__(self, /)\n--\n\nThe figures.");

  m.def(
      "crack_csv",
      [](py::handle data, std::string_view name) {
        // Built while the GIL is still held, since it reads a Python object, and declared outside
        // the inner block so that it is destroyed only after the GIL is back.
        const Input input(data, "data", Input::Paths::mapped);
        Result result;
        {
          // While this is in scope other Python threads run, so nothing in the block may touch a
          // Python object. Its destructor takes the GIL back on a throw too, before pybind11 turns
          // the exception into a Python one.
          const py::gil_scoped_release unlocked;
          result = shared(ingest::crack_csv(name, input.view()));
        }
        return result;
      },
      py::arg("data"), py::kw_only(), py::arg("name") = "",
      "crack_csv(data, *, name='')\n--\n\n"
      "Cuts CSV text into trimmed fields, columns col_1, col_2, ... as many as the first data "
      "row has. The first line (the header) is dropped; quotes are only peeled off field ends, "
      "never paired; a line ends at a line feed (a carriage return alone ends nothing); text "
      "that is not UTF-8 gives no rows. data is a str (the text itself, never a file name), a "
      "bytes-like object or an os.PathLike, whose file is mapped and read in place. name is a "
      "label only. A buffer that another thread writes during the call gives "
      "unspecified values, never a crash.");

  m.def(
      "_crack_result",
      [](std::string target, std::uint64_t byte_count, std::uint64_t row_count,
         std::uint64_t column_count, double duration_ms, double throughput_mb_s,
         const Batch& batch) {
        // The figures are stored as passed and not checked against the batch. The values fill
        // CrackResult by position, so the order must follow its member declarations: two swapped
        // std::uint64_t values would still compile.
        return shared(CrackResult{std::move(target), byte_count, row_count, column_count,
                                  duration_ms, throughput_mb_s, batch.get()});
      },
      "_crack_result(target, byte_count, row_count, column_count, duration_ms, "
      "throughput_mb_s, batch)\n--\n\nA CrackResult from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
