// The engines from Python, thin: each function takes its arguments into views (no copy of a
// read-only buffer), lets go of the GIL while the engine works, and wraps the engine's owned
// result in objects that keep it alive for as long as any view of it (a memoryview, a numpy
// array, a text column) does. No engine logic lives here; the package's Python layer adds what
// is plain Python (pandas, pickle).
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "data_etl_engine/version.hpp"

PYBIND11_MODULE(_core, m) {
  namespace python = data_etl_engine::python;
  // Every docstring opens with its own signature, which inspect.signature reads.
  pybind11::options options;
  options.disable_function_signatures();
  m.doc() = "The data_etl_engine engines: CSV, NDJSON, group-by, commit-log replay, ticks.";
  m.attr("__version__") = data_etl_engine::VERSION;
  // pybind11 turns std::bad_alloc into MemoryError, std::length_error into ValueError and
  // std::overflow_error into OverflowError.
  python::register_texts(m);
  python::register_batch(m);
  python::register_csv_cracker(m);
  python::register_csv_reader(m);
  python::register_ndjson_streamer(m);
  python::register_ndjson_reader(m);
  python::register_delta_iceberg_manifest(m);
  python::register_sql_query_planner(m);
  python::register_tick_vault(m);
  python::register_text_scan(m);
}
