// TextColumn: the texts of an engine's result, viewed in place.
#include <pybind11/pybind11.h>

#include <functional>
#include <vector>

#include "bindings.hpp"

namespace data_etl_engine::python {

namespace {

// The bytes of a text column, exported through the buffer protocol: a memoryview of it keeps
// the owner alive.
struct TextBytes {
  Owner owner;
  std::string_view bytes;
};

constexpr std::size_t REPR_TEXTS = 5;

py::object item(const TextColumn& column, py::handle index) {
  if (PySlice_Check(index.ptr())) {
    py::ssize_t start = 0;
    py::ssize_t stop = 0;
    py::ssize_t step = 0;
    py::ssize_t length = 0;
    if (!py::reinterpret_borrow<py::slice>(index).compute(static_cast<py::ssize_t>(column.size()),
                                                          &start, &stop, &step, &length)) {
      throw py::error_already_set();
    }
    py::list out(static_cast<std::size_t>(length));
    for (py::ssize_t i = 0; i < length; ++i) {
      out[static_cast<std::size_t>(i)] =
          text_of(column.list()[static_cast<std::size_t>(start + i * step)]);
    }
    return py::object(std::move(out));
  }
  if (PyIndex_Check(index.ptr()) == 0) {
    throw py::type_error("TextColumn indices must be integers or slices, not " +
                         std::string(py::str(py::type::handle_of(index).attr("__name__"))));
  }
  // As a list: an index too large for a machine word is an IndexError, not an OverflowError.
  py::ssize_t position = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
  if (position == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  const auto size = static_cast<py::ssize_t>(column.size());
  if (position < 0) position += size;
  if (position < 0 || position >= size) throw py::index_error("TextColumn index out of range");
  return text_of(column.list()[static_cast<std::size_t>(position)]);
}

std::string repr(const TextColumn& column) {
  std::string out = "TextColumn(" + std::to_string(column.size()) +
                    (column.size() == 1 ? " text" : " texts") + ": [";
  std::size_t index = 0;
  for (const std::string_view text : column.list()) {
    if (index == REPR_TEXTS) {
      out += ", ...";
      break;
    }
    if (index++ != 0) out += ", ";
    out += repr_of(text);
  }
  return out + "])";
}

// A column from the Arrow layout, as pickle hands it back: the bytes are copied in, and every
// offset and text is checked, since nothing else stands between them and the library.
TextColumn from_arrow(py::handle data, py::handle offsets) {
  if (PyObject_CheckBuffer(data.ptr()) == 0)
    throw py::type_error("data must be a bytes-like object");
  // Read in place, writable or not: the GIL is held throughout.
  const py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
  if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1 ||
      !is_byte_format(info.format.c_str())) {
    throw py::type_error("data must be a contiguous buffer of bytes");
  }
  const std::string_view bytes(static_cast<const char*>(info.ptr),
                               static_cast<std::size_t>(info.size));
  const auto ends =
      py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(offsets);
  if (!ends || ends.ndim() != 1 || ends.size() < 1 || ends.data()[0] != 0 ||
      static_cast<std::uint64_t>(ends.data()[ends.size() - 1]) != bytes.size()) {
    throw py::value_error(
        "offsets must be n + 1 int64 offsets into data, the first 0 and the last its length");
  }
  auto texts = std::make_shared<TextList>();
  texts->reserve(static_cast<std::size_t>(ends.size() - 1), bytes.size());
  for (py::ssize_t i = 1; i < ends.size(); ++i) {
    const std::int64_t begin = ends.data()[i - 1];
    const std::int64_t end = ends.data()[i];
    if (end < begin || static_cast<std::uint64_t>(end) > bytes.size()) {
      throw py::value_error("offsets must not decrease");
    }
    const std::string_view text =
        bytes.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    check_utf8(text);
    texts->push_back(text);
  }
  const TextList* const list = texts.get();
  return {std::move(texts), list};
}

}  // namespace

py::object TextColumn::offsets() {
  if (!offsets_) {
    std::vector<std::int64_t> ends;
    ends.reserve(list_->size() + 1);
    ends.push_back(0);
    std::int64_t end = 0;
    for (const std::string_view text : *list_) {
      end += static_cast<std::int64_t>(text.size());
      ends.push_back(end);
    }
    offsets_ = array_of(std::move(ends));
  }
  return *offsets_;
}

// Made with the C API directly, each str stored into its place without the reference counting
// of a wrapper: this is what tolist() costs, per text.
py::list list_of(const TextList& texts) {
  const auto count = static_cast<Py_ssize_t>(texts.size());
  PyObject* const out = PyList_New(count);
  if (out == nullptr) throw py::error_already_set();
  py::list list = py::reinterpret_steal<py::list>(out);
  Py_ssize_t index = 0;
  for (const std::string_view text : texts) {
    PyList_SET_ITEM(out, index++, text_of(text).release().ptr());
  }
  return list;
}

namespace {

// The texts as a numpy array of str objects. Columns repeat their texts (a city, a status), so
// the last str made for each of a few thousand texts is given again for an equal text: one str
// of those bytes, where a str per row would cost its making and its memory each time.
py::array object_array_of(const TextList& texts) {
  constexpr std::size_t SLOTS = 4096;
  struct Slot {
    std::string_view text;
    PyObject* str = nullptr;
  };
  std::vector<Slot> recent(SLOTS);
  // numpy.empty fills an object array with None, which each str replaces.
  static const py::handle empty = py::object(py::module_::import("numpy").attr("empty")).release();
  py::array out = empty(texts.size(), "object").cast<py::array>();
  auto** const items = static_cast<PyObject**>(out.mutable_data());
  std::size_t row = 0;
  for (const std::string_view text : texts) {
    Slot& slot = recent[std::hash<std::string_view>{}(text) % SLOTS];
    PyObject* str = nullptr;
    if (slot.str != nullptr && slot.text == text) {
      str = slot.str;
      Py_INCREF(str);
    } else {
      str = text_of(text).release().ptr();
      slot = {text, str};
    }
    Py_XDECREF(items[row]);
    items[row++] = str;
  }
  return out;
}

}  // namespace

void register_texts(py::module_& m) {
  py::class_<TextBytes>(m, "_TextBytes", py::buffer_protocol()).def_buffer([](TextBytes& bytes) {
    return py::buffer_info(const_cast<char*>(bytes.bytes.data()), 1,
                           py::format_descriptor<std::uint8_t>::format(), 1,
                           {static_cast<py::ssize_t>(bytes.bytes.size())}, {1}, true);
  });

  py::class_<TextColumn>(m, "TextColumn",
                         "A read-only sequence of str that views an engine's result without a "
                         "copy: one byte buffer (data) and n + 1 offsets (the Arrow layout). It "
                         "keeps the result alive for as long as it, or a view of it, lives.")
      .def("__len__", &TextColumn::size, "__len__(self, /)\n--\n\nThe number of texts.")
      .def("__getitem__", &item,
           "__getitem__(self, index, /)\n--\n\nThe text at an index (negative from the end), or "
           "a list of the texts of a slice.")
      .def(
          "__iter__", [](const TextColumn& column) { return py::iter(list_of(column.list())); },
          "__iter__(self, /)\n--\n\nThe texts in order.")
      .def(
          "__eq__",
          [](const TextColumn& column, py::object other) -> py::object {
            if (py::isinstance<TextColumn>(other)) {
              return py::bool_(column.list() == other.cast<const TextColumn&>().list());
            }
            if (!py::isinstance<py::list>(other)) return not_implemented();
            return py::bool_(list_of(column.list()).equal(other));
          },
          "__eq__(self, other, /)\n--\n\nEqual to a TextColumn or a list of the same texts.")
      .def("__repr__", &repr, "__repr__(self, /)\n--\n\nThe length and the first texts.")
      .def(
          "tolist", [](const TextColumn& column) { return list_of(column.list()); },
          "tolist(self)\n--\n\nThe texts as a list of str.")
      .def(
          "to_numpy", [](const TextColumn& column) { return object_array_of(column.list()); },
          "to_numpy(self)\n--\n\nThe texts as a one-dimensional numpy array of dtype object, "
          "each a str (equal texts may share one).")
      .def_property_readonly(
          "data",
          [](const TextColumn& column) {
            return py::memoryview(py::cast(TextBytes{column.owner(), column.list().bytes()}));
          },
          "The texts' UTF-8 bytes one after another, a read-only memoryview over the "
          "library's buffer.")
      .def_property_readonly(
          "offsets", &TextColumn::offsets,
          "n + 1 int64 offsets into data, the first 0: text i is data[offsets[i]:offsets[i+1]]. "
          "A read-only numpy array, computed once.");

  m.def("_text_column", &from_arrow, py::arg("data"), py::arg("offsets"),
        "_text_column(data, offsets)\n--\n\nA TextColumn of its own from the Arrow layout, "
        "copied and checked (for pickle).");
}

}  // namespace data_etl_engine::python
