// extract_key_values and its result.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "data_etl_engine/ingest/ndjson_streamer.hpp"

namespace data_etl_engine::python {

namespace {

using ingest::NdjsonExtract;
using Result = std::shared_ptr<NdjsonExtract>;

// The matched values are left out, so the text stays short however many lines matched.
std::string repr(const NdjsonExtract& result) {
  std::string keys;
  for (const std::string& key : result.target_keys) {
    // The separator goes by the text gathered so far, so the first key gets none.
    keys += (keys.empty() ? "" : ", ") + repr_of(key);
  }
  return "NdjsonExtract(target_keys=[" + keys +
         "], total_lines=" + std::to_string(result.total_lines) +
         ", matched_count=" + std::to_string(result.matched_count) + ")";
}

// The values come last: && stops at the first difference, so results whose keys or counts differ
// are told apart without walking the texts.
bool same(const NdjsonExtract& a, const NdjsonExtract& b) {
  return a.target_keys == b.target_keys && a.total_lines == b.total_lines &&
         a.matched_count == b.matched_count && a.matched_values == b.matched_values;
}

}  // namespace

void register_ndjson_streamer(py::module_& m) {
  // Held by shared_ptr so that the TextColumn from matched_values can share ownership: it points
  // into the result and must keep it alive after Python drops the result itself.
  py::class_<NdjsonExtract, Result>(m, "NdjsonExtract", "What extract_key_values found.")
      .def_readonly("target_keys", &NdjsonExtract::target_keys, "The one key searched for.")
      .def_readonly("total_lines", &NdjsonExtract::total_lines,
                    "Lines with something besides white space.")
      .def_readonly("matched_count", &NdjsonExtract::matched_count, "The number of matched_values.")
      .def_property_readonly(
          "matched_values",
          [](const Result& result) { return TextColumn(result, &result->matched_values); },
          "At most one value per line, in line order, unquoted: a TextColumn over the result.")
      .def("__eq__", equal_by<NdjsonExtract>([](const NdjsonExtract& a, const NdjsonExtract& b) {
             return same(a, b);
           }),
           "__eq__(self, other, /)\n--\n\nThe same key, counts and values.")
      .def("__repr__", &repr, "__repr__(self, /)\n--\n\nThe key and the counts.");

  m.def(
      "extract_key_values",
      [](py::handle data, py::handle key) {
        // Both inputs are made with the GIL held and declared outside the block below, so the
        // views outlast the search and the inputs are let go only once the GIL is back.
        const Input text(data, "data", Input::Paths::mapped);
        const Input wanted(key, "key");
        Result result;
        {
          // The search gets plain views, not Python objects, so other Python threads can run
          // meanwhile.
          const py::gil_scoped_release unlocked;
          result = shared(ingest::extract_key_values(text.view(), wanted.view()));
        }
        // Becomes a Python object only after the block has taken the GIL back, which is why result
        // is declared outside it.
        return result;
      },
      py::arg("data"), py::arg("key"),
      "extract_key_values(data, key)\n--\n\n"
      "The string value of the key on every line of newline-delimited JSON, by a text search, "
      "not a parse: the first \"key\" on the line at any depth, the next colon, white space, "
      "then a quoted string up to the next quote (escapes are not decoded). Counts the lines "
      "that are not blank. Text that is not UTF-8 gives nothing. data is a str (the text "
      "itself, never a file name), a bytes-like object or an os.PathLike, whose file is mapped "
      "and read in place; key is a str or bytes-like. A buffer that another thread writes during "
      "the call gives "
      "unspecified values, never a crash.");

  m.def(
      "_ndjson_extract",
      [](std::vector<std::string> target_keys, std::uint64_t total_lines,
         std::uint64_t matched_count, const TextColumn& matched_values) {
        // The braces fill the fields in the order the struct declares them. The counts are stored
        // as given, not worked out from the values.
        return shared(NdjsonExtract{std::move(target_keys), total_lines, matched_count,
                                    matched_values.list()});
      },
      "_ndjson_extract(target_keys, total_lines, matched_count, matched_values)\n--\n\nAn "
      "NdjsonExtract from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
