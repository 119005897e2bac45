// The engines from Python, thin: each function takes its arguments into views (no copy of a
// read-only buffer), lets go of the GIL while the engine works, and wraps the engine's owned
// result in objects that keep it alive for as long as any view of it (a memoryview, a numpy
// array, a text column) does. No engine logic lives here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "data_etl_engine/ingest/tick_vault.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "data_etl_engine/text_list.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "data_etl_engine/version.hpp"

namespace py = pybind11;
namespace ingest = data_etl_engine::ingest;
namespace lakehouse = data_etl_engine::lakehouse;
using data_etl_engine::TextList;

namespace {

// The bytes an engine reads, taken while the GIL is held: a read-only buffer in place, a
// writable one copied (no other thread may change what the engine reads once the GIL is let
// go), a str as its UTF-8, which CPython keeps with the str.
class Input {
 public:
  Input(py::handle object, const char* argument) {
    if (PyUnicode_Check(object.ptr())) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
      if (utf8 == nullptr) throw py::error_already_set();  // UnicodeEncodeError: a lone surrogate
      owner_ = py::reinterpret_borrow<py::object>(object);
      view_ = std::string_view(utf8, static_cast<std::size_t>(size));
      return;
    }
    if (PyObject_CheckBuffer(object.ptr()) == 0) refuse(object, argument);
    Py_buffer buffer;
    if (PyObject_GetBuffer(object.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
      PyErr_Clear();
      refuse(object, argument, "a contiguous buffer");
    }
    const std::string_view format = buffer.format == nullptr ? "B" : buffer.format;
    const bool bytes = buffer.itemsize == 1 && (format == "B" || format == "b" || format == "c");
    if (!bytes) {
      PyBuffer_Release(&buffer);
      refuse(object, argument, "a buffer of bytes");
    }
    const auto size = static_cast<std::size_t>(buffer.len);
    if (buffer.readonly != 0) {
      view_ = std::string_view(static_cast<const char*>(buffer.buf), size);
      buffer_ = std::make_unique<Py_buffer>(buffer);
    } else {
      copy_ = std::make_unique<std::string>(static_cast<const char*>(buffer.buf), size);
      view_ = *copy_;
      PyBuffer_Release(&buffer);
    }
  }
  Input(Input&&) noexcept = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  Input& operator=(Input&&) = delete;
  // Destroyed with the GIL held, as every Input is, where it was made.
  ~Input() {
    if (buffer_ != nullptr) PyBuffer_Release(buffer_.get());
  }

  [[nodiscard]] std::string_view view() const noexcept { return view_; }

 private:
  [[noreturn]] static void refuse(py::handle object, const char* argument,
                                  const char* wanted = nullptr) {
    std::string message = std::string(argument) + " must be str or a bytes-like object (bytes, " +
                          "bytearray, memoryview, mmap, a numpy uint8 array)";
    if (wanted != nullptr) message += std::string(" that is ") + wanted;
    message += ", not " + std::string(py::str(py::type::handle_of(object).attr("__name__")));
    throw py::type_error(message);
  }

  py::object owner_;                   // a str, whose UTF-8 CPython keeps
  std::unique_ptr<Py_buffer> buffer_;  // a read-only buffer, viewed in place
  std::unique_ptr<std::string> copy_;  // a writable buffer's bytes, where no thread can change them
  std::string_view view_;
};

// An owned result of an engine, shared by every Python object that views a part of it.
using Owner = std::shared_ptr<const void>;

// A read-only view of a text column that keeps its owner alive: the texts, their bytes as a
// memoryview over the library's own buffer, and their offsets in the Arrow layout.
class TextColumn {
 public:
  TextColumn(Owner owner, const TextList* list) : owner_(std::move(owner)), list_(list) {}

  [[nodiscard]] std::size_t size() const noexcept { return list_->size(); }
  [[nodiscard]] std::string_view at(std::size_t index) const { return (*list_)[index]; }
  [[nodiscard]] const TextList& list() const noexcept { return *list_; }
  [[nodiscard]] const Owner& owner() const noexcept { return owner_; }

  py::object offsets() {
    if (!offsets_) {
      const std::size_t count = list_->size();
      py::array_t<std::int64_t> array(static_cast<py::ssize_t>(count + 1));
      auto out = array.mutable_unchecked<1>();
      out(0) = 0;
      std::int64_t end = 0;
      std::size_t index = 0;
      for (const std::string_view text : *list_) {
        end += static_cast<std::int64_t>(text.size());
        out(static_cast<py::ssize_t>(++index)) = end;
      }
      array.attr("flags").attr("writeable") = false;
      offsets_ = std::move(array);
    }
    return *offsets_;
  }

 private:
  Owner owner_;
  const TextList* list_;
  std::optional<py::object> offsets_;
};

// The bytes of a text column, exported through the buffer protocol: a memoryview of it keeps
// the owner alive.
struct TextBytes {
  Owner owner;
  std::string_view bytes;
};

PyObject* str_of(std::string_view text);

py::str text_of(std::string_view text) {
  PyObject* const str = str_of(text);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// A new str of `text`: an ASCII text, the usual case, is copied straight into a str of one byte
// per character, without the decoder's pass; anything else is decoded. Null with the error set.
PyObject* str_of(std::string_view text) {
  bool ascii = true;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) ascii = false;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80U) != 0) ascii = false;
  }
  if (!ascii) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  }
  PyObject* const str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (str != nullptr && !text.empty())
    std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
  return str;
}

// The texts as a list of str. Made with the C API directly, each str stored into its place
// without the reference counting of a wrapper: this is what tolist() costs, per text.
py::list list_of(const TextColumn& column) {
  const auto count = static_cast<Py_ssize_t>(column.size());
  PyObject* const out = PyList_New(count);
  if (out == nullptr) throw py::error_already_set();
  py::list list = py::reinterpret_steal<py::list>(out);
  Py_ssize_t index = 0;
  for (const std::string_view text : column.list()) {
    PyObject* const item = str_of(text);
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out, index++, item);
  }
  return list;
}

// A read-only numpy array over `count` values at `data`, kept alive by `owner`.
template <typename T>
py::array array_over(const Owner& owner, const T* data, std::size_t count) {
  auto* const keep = new Owner(owner);
  const py::capsule base(keep, [](void* kept) { delete static_cast<Owner*>(kept); });
  py::array_t<T> array({static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(sizeof(T))},
                       data, base);
  array.attr("flags").attr("writeable") = false;
  return std::move(array);
}

// A batch shared with the views taken of it. A change of a batch that anything else holds (a
// view, an engine's result) is made to a copy, so that no view ever sees its memory move.
class Batch {
 public:
  explicit Batch(std::uint64_t rows)
      : mine_(std::make_shared<lakehouse::ColumnarBatch>(rows)), batch_(mine_) {}
  // A part of an engine's result, never changed in place.
  Batch(const Owner& owner, const lakehouse::ColumnarBatch* batch) : batch_(owner, batch) {}

  [[nodiscard]] const lakehouse::ColumnarBatch& get() const noexcept { return *batch_; }
  [[nodiscard]] Owner owner() const { return batch_; }

  lakehouse::ColumnarBatch& to_change() {
    // mine_ and batch_ are two holders of one batch when nothing else holds it.
    if (mine_ == nullptr || mine_.use_count() > 2) {
      mine_ = std::make_shared<lakehouse::ColumnarBatch>(*batch_);
      batch_ = mine_;
    }
    return *mine_;
  }

 private:
  std::shared_ptr<lakehouse::ColumnarBatch> mine_;  // null for a part of a result
  std::shared_ptr<const lakehouse::ColumnarBatch> batch_;
};

// One column of a batch, viewed: its values and flags come from the batch it keeps alive.
class ColumnView {
 public:
  ColumnView(Owner owner, const lakehouse::Column* column)
      : owner_(std::move(owner)), column_(column) {}

  [[nodiscard]] const std::string& name() const noexcept { return column_->name; }
  [[nodiscard]] std::string kind() const {
    return std::visit(
        [](const auto& data) -> std::string {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, lakehouse::Int64>) return "Int64";
          if constexpr (std::is_same_v<Kind, lakehouse::Float64>) return "Float64";
          return "Utf8";
        },
        column_->data);
  }
  py::object values() const {
    if (const auto* ints = std::get_if<lakehouse::Int64>(&column_->data)) {
      return array_over(owner_, ints->values.data(), ints->values.size());
    }
    if (const auto* doubles = std::get_if<lakehouse::Float64>(&column_->data)) {
      return array_over(owner_, doubles->values.data(), doubles->values.size());
    }
    return py::cast(TextColumn(owner_, &std::get<lakehouse::Utf8>(column_->data).values));
  }
  py::object validity() {
    if (!validity_) {
      py::array_t<bool> flags(static_cast<py::ssize_t>(column_->validity.size()));
      auto out = flags.mutable_unchecked<1>();
      for (std::size_t i = 0; i < column_->validity.size(); ++i) {
        out(static_cast<py::ssize_t>(i)) = column_->validity[i];
      }
      flags.attr("flags").attr("writeable") = false;
      validity_ = std::move(flags);
    }
    return *validity_;
  }

 private:
  Owner owner_;
  const lakehouse::Column* column_;
  std::optional<py::object> validity_;
};

template <typename Result>
std::shared_ptr<const Result> shared(Result&& result) {
  return std::make_shared<const Result>(std::move(result));
}

// The values of a Python sequence of numbers, or of a numpy array, as one vector.
template <typename T>
std::vector<T> numbers_of(py::handle values, const char* argument) {
  // A failed conversion gives an empty array, with the error cleared.
  const auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!array || array.ndim() != 1) {
    throw py::type_error(std::string(argument) + " must be a one-dimensional sequence of numbers");
  }
  return std::vector<T>(array.data(), array.data() + array.size());
}

py::dict commit_action_dict(const lakehouse::DeltaCommitAction& action) {
  py::dict out;
  if (action.add) {
    py::dict add;
    add["path"] = action.add->path;
    add["size_bytes"] = action.add->size_bytes;
    add["modification_time_ms"] = action.add->modification_time_ms;
    add["data_change"] = action.add->data_change;
    out["add"] = add;
  }
  if (action.remove) {
    py::dict remove;
    remove["path"] = action.remove->path;
    remove["deletion_timestamp_ms"] = action.remove->deletion_timestamp_ms;
    out["remove"] = remove;
  }
  if (action.commit_info) {
    py::dict info;
    info["version"] = action.commit_info->version;
    info["operation"] = action.commit_info->operation;
    info["timestamp_ms"] = action.commit_info->timestamp_ms;
    out["commit_info"] = info;
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The data_etl_engine engines: CSV, NDJSON, group-by, commit-log replay, ticks.";
  m.attr("__version__") = data_etl_engine::VERSION;

  // pybind11 turns std::bad_alloc into MemoryError and std::length_error into ValueError.

  py::class_<TextBytes>(m, "_TextBytes", py::buffer_protocol()).def_buffer([](TextBytes& bytes) {
    return py::buffer_info(const_cast<char*>(bytes.bytes.data()), 1,
                           py::format_descriptor<std::uint8_t>::format(), 1,
                           {static_cast<py::ssize_t>(bytes.bytes.size())}, {1}, true);
  });

  py::class_<TextColumn>(m, "TextColumn",
                         "A read-only sequence of texts that views an engine's result without a "
                         "copy: one byte buffer (data) and n + 1 offsets (the Arrow layout).")
      .def("__len__", &TextColumn::size)
      .def("__getitem__",
           [](const TextColumn& column, py::ssize_t index) {
             const auto size = static_cast<py::ssize_t>(column.size());
             if (index < 0) index += size;
             if (index < 0 || index >= size) throw py::index_error("TextColumn index out of range");
             return text_of(column.at(static_cast<std::size_t>(index)));
           })
      .def("__getitem__",
           [](const TextColumn& column, const py::slice& slice) {
             py::ssize_t start = 0;
             py::ssize_t stop = 0;
             py::ssize_t step = 0;
             py::ssize_t length = 0;
             if (!slice.compute(static_cast<py::ssize_t>(column.size()), &start, &stop, &step,
                                &length)) {
               throw py::error_already_set();
             }
             py::list out(static_cast<std::size_t>(length));
             for (py::ssize_t i = 0; i < length; ++i) {
               out[static_cast<std::size_t>(i)] =
                   text_of(column.at(static_cast<std::size_t>(start + i * step)));
             }
             return out;
           })
      .def("__iter__", [](const TextColumn& column) { return py::iter(list_of(column)); })
      .def("__eq__",
           [](const TextColumn& column, py::object other) -> py::object {
             if (py::isinstance<TextColumn>(other)) {
               return py::bool_(column.list() == other.cast<const TextColumn&>().list());
             }
             if (!py::isinstance<py::list>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(list_of(column).equal(other));
           })
      .def("__repr__",
           [](const TextColumn& column) {
             return "TextColumn(" + std::string(py::repr(list_of(column))) + ")";
           })
      .def("tolist", &list_of, "The texts as a list of str.")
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
          "Computed once.");

  py::class_<ColumnView>(m, "Column", "One named column of a batch.")
      .def_property_readonly("name", &ColumnView::name)
      .def_property_readonly("kind", &ColumnView::kind, "\"Int64\", \"Float64\" or \"Utf8\".")
      .def_property_readonly("values", &ColumnView::values,
                             "A read-only numpy array (Int64, Float64) or a TextColumn (Utf8).")
      .def_property_readonly("validity", &ColumnView::validity,
                             "A read-only numpy bool array: True where the value is present.");

  py::class_<Batch>(m, "ColumnarBatch",
                    "Named columns of one kind each (Int64, Float64, Utf8) and a row count.")
      .def(py::init<std::uint64_t>(), py::arg("num_rows"))
      .def_property_readonly("num_rows", [](const Batch& batch) { return batch.get().num_rows; })
      .def_property_readonly(
          "columns",
          [](const Batch& batch) {
            py::list out;
            for (const lakehouse::Column& column : batch.get().columns) {
              out.append(ColumnView(batch.owner(), &column));
            }
            return out;
          },
          "The columns in the order they were added.")
      .def(
          "__getitem__",
          [](const Batch& batch, std::string_view name) {
            const lakehouse::Column* const column = batch.get().find_column(name);
            if (column == nullptr) throw py::key_error(std::string(name));
            return ColumnView(batch.owner(), column).values();
          },
          py::arg("name"), "The values of the first column of that name; KeyError if none.")
      .def(
          "add_int64_column",
          [](Batch& batch, std::string_view name, py::handle values) {
            std::vector<std::int64_t> numbers = numbers_of<std::int64_t>(values, "values");
            batch.to_change().add_int64_column(name, std::move(numbers));
          },
          py::arg("name"), py::arg("values"),
          "Appends a column of these values, every one present; num_rows grows to its length.")
      .def(
          "add_float64_column",
          [](Batch& batch, std::string_view name, py::handle values) {
            std::vector<double> numbers = numbers_of<double>(values, "values");
            batch.to_change().add_float64_column(name, std::move(numbers));
          },
          py::arg("name"), py::arg("values"),
          "Appends a column of these values, every one present; num_rows grows to its length.")
      .def(
          "add_utf8_column",
          [](Batch& batch, std::string_view name, py::iterable values) {
            TextList texts;
            for (const py::handle value : values) texts.push_back(Input(value, "values").view());
            batch.to_change().add_utf8_column(name, std::move(texts));
          },
          py::arg("name"), py::arg("values"),
          "Appends a column of these texts (str or bytes-like), every one present.");

  py::class_<ingest::CrackResult, std::shared_ptr<ingest::CrackResult>>(m, "CrackResult")
      .def_readonly("target", &ingest::CrackResult::target)
      .def_readonly("byte_count", &ingest::CrackResult::byte_count)
      .def_readonly("row_count", &ingest::CrackResult::row_count)
      .def_readonly("column_count", &ingest::CrackResult::column_count)
      .def_readonly("duration_ms", &ingest::CrackResult::duration_ms)
      .def_readonly("throughput_mb_s", &ingest::CrackResult::throughput_mb_s)
      .def_property_readonly("batch", [](const std::shared_ptr<ingest::CrackResult>& result) {
        return Batch(result, &result->batch);
      });

  m.def(
      "crack_csv",
      [](py::handle data, std::string name) {
        const Input input(data, "data");
        std::shared_ptr<ingest::CrackResult> result;
        {
          const py::gil_scoped_release unlocked;
          result = std::make_shared<ingest::CrackResult>(ingest::crack_csv(name, input.view()));
        }
        return result;
      },
      py::arg("data"), py::kw_only(), py::arg("name") = "",
      "Cuts CSV text into trimmed fields, columns col_1, col_2, ... as many as the first data "
      "row has. The first line (the header) is dropped; quotes are only peeled off field ends, "
      "never paired; a line ends at a line feed (a carriage return alone ends nothing); text "
      "that is not UTF-8 gives no rows. name is a label only.");

  py::class_<ingest::NdjsonExtract, std::shared_ptr<ingest::NdjsonExtract>>(m, "NdjsonExtract")
      .def_readonly("target_keys", &ingest::NdjsonExtract::target_keys)
      .def_readonly("total_lines", &ingest::NdjsonExtract::total_lines)
      .def_readonly("matched_count", &ingest::NdjsonExtract::matched_count)
      .def_property_readonly("matched_values",
                             [](const std::shared_ptr<ingest::NdjsonExtract>& result) {
                               return TextColumn(result, &result->matched_values);
                             });

  m.def(
      "extract_key_values",
      [](py::handle data, py::handle key) {
        const Input text(data, "data");
        const Input wanted(key, "key");
        std::shared_ptr<ingest::NdjsonExtract> result;
        {
          const py::gil_scoped_release unlocked;
          result = std::make_shared<ingest::NdjsonExtract>(
              ingest::extract_key_values(text.view(), wanted.view()));
        }
        return result;
      },
      py::arg("data"), py::arg("key"),
      "The string value of the key on every line of newline-delimited JSON, by a text search, "
      "not a parse: the first \"key\" on the line at any depth, the next colon, white space, "
      "then a quoted string up to the next quote (escapes are not decoded). Counts the lines "
      "that are not blank. Text that is not UTF-8 gives nothing.");

  py::class_<lakehouse::DeltaTableSnapshot, std::shared_ptr<lakehouse::DeltaTableSnapshot>>(
      m, "DeltaTableSnapshot")
      .def_readonly("table_path", &lakehouse::DeltaTableSnapshot::table_path)
      .def_property_readonly("active_files",
                             [](const std::shared_ptr<lakehouse::DeltaTableSnapshot>& snapshot) {
                               return TextColumn(snapshot, &snapshot->active_files);
                             })
      .def_readonly("total_size_bytes", &lakehouse::DeltaTableSnapshot::total_size_bytes)
      .def_readonly("commit_version", &lakehouse::DeltaTableSnapshot::commit_version);

  m.def(
      "replay_delta_log",
      [](py::handle lines) {
        std::vector<Input> inputs;
        std::vector<std::string_view> views;
        std::optional<Input> whole;
        if (PyUnicode_Check(lines.ptr()) || PyObject_CheckBuffer(lines.ptr())) {
          whole.emplace(lines, "lines");
          views = data_etl_engine::split_lines(whole->view());
        } else if (py::isinstance<py::sequence>(lines)) {
          const auto sequence = py::reinterpret_borrow<py::sequence>(lines);
          inputs.reserve(sequence.size());
          for (const py::handle line : sequence) inputs.emplace_back(line, "each line");
          views.reserve(inputs.size());
          for (const Input& input : inputs) views.push_back(input.view());
        } else {
          throw py::type_error("lines must be a list of lines (str or bytes-like) or one text");
        }
        std::shared_ptr<lakehouse::DeltaTableSnapshot> snapshot;
        {
          const py::gil_scoped_release unlocked;
          snapshot =
              std::make_shared<lakehouse::DeltaTableSnapshot>(lakehouse::replay_delta_log(views));
        }
        return snapshot;
      },
      py::arg("lines"),
      "Replays a commit log in order: an add makes its path live, a remove dead, a line that "
      "breaks a rule changes nothing. Takes a list of lines or one text, cut at line feeds. "
      "table_path and commit_version are fixed; the live paths come sorted by their bytes.");

  m.def(
      "read_commit_action",
      [](py::handle line) -> py::object {
        const Input input(line, "line");
        std::optional<lakehouse::DeltaCommitAction> action;
        {
          const py::gil_scoped_release unlocked;
          action = lakehouse::read_commit_action(input.view());
        }
        if (!action) return py::none();
        return commit_action_dict(*action);
      },
      py::arg("line"),
      "One line as the replay reads it: a dict with the keys \"add\", \"remove\" and "
      "\"commit_info\" that the line holds, each a dict of its members, or None for a blank "
      "line or one that breaks a rule.");

  py::class_<lakehouse::AggregationRecord>(m, "AggregationRecord", "One group of a group-by.")
      .def_readonly("group_key", &lakehouse::AggregationRecord::group_key)
      .def_readonly("count", &lakehouse::AggregationRecord::count)
      .def_readonly("sum", &lakehouse::AggregationRecord::sum)
      .def_readonly("avg", &lakehouse::AggregationRecord::avg)
      .def_readonly("min", &lakehouse::AggregationRecord::min)
      .def_readonly("max", &lakehouse::AggregationRecord::max)
      .def("__eq__", [](const lakehouse::AggregationRecord& a,
                        const lakehouse::AggregationRecord& b) { return a == b; })
      .def("__repr__", [](const lakehouse::AggregationRecord& record) {
        return "AggregationRecord(group_key=" + std::string(py::repr(py::str(record.group_key))) +
               ", count=" + std::to_string(record.count) +
               ", sum=" + std::string(py::repr(py::float_(record.sum))) +
               ", avg=" + std::string(py::repr(py::float_(record.avg))) +
               ", min=" + std::string(py::repr(py::float_(record.min))) +
               ", max=" + std::string(py::repr(py::float_(record.max))) + ")";
      });

  py::class_<lakehouse::SqlQueryPlanner>(m, "SqlQueryPlanner", "Tables registered by name.")
      .def(py::init<>())
      .def(
          "register_table",
          [](lakehouse::SqlQueryPlanner& planner, std::string_view name, const Batch& batch) {
            planner.register_table(name, batch.get());
          },
          py::arg("name"), py::arg("batch"),
          "Registers a copy of the batch, so the caller's batch and its views stay as they are.")
      .def(
          "execute_group_by",
          [](const lakehouse::SqlQueryPlanner& planner, std::string_view table,
             std::string_view group_column, std::string_view value_column) {
            const py::gil_scoped_release unlocked;
            return planner.execute_group_by(table, group_column, value_column);
          },
          py::arg("table"), py::arg("group_column"), py::arg("value_column"),
          "Per distinct text of the Utf8 group column, the count, sum, mean, smallest and largest "
          "of the Float64 value column, in byte order of the texts; None when no table has that "
          "name, an empty list when a column is missing or of another kind.");

  m.def(
      "render_query_chart",
      [](const std::vector<lakehouse::AggregationRecord>& records, std::uint64_t bar_width) {
        return lakehouse::render_query_chart(records, bar_width);
      },
      py::arg("records"), py::arg("bar_width"), "The records drawn as a boxed bar chart.");

  py::class_<ingest::Tick>(m, "Tick", "One market tick.")
      .def(py::init([](std::string symbol, std::uint64_t timestamp, double price,
                       std::int64_t quantity, double bid, double ask) {
             return ingest::Tick{std::move(symbol), timestamp, price, quantity, bid, ask};
           }),
           py::arg("symbol"), py::arg("timestamp"), py::arg("price"), py::arg("quantity"),
           py::arg("bid"), py::arg("ask"))
      .def_readwrite("symbol", &ingest::Tick::symbol)
      .def_readwrite("timestamp", &ingest::Tick::timestamp)
      .def_readwrite("price", &ingest::Tick::price)
      .def_readwrite("quantity", &ingest::Tick::quantity)
      .def_readwrite("bid", &ingest::Tick::bid)
      .def_readwrite("ask", &ingest::Tick::ask);

  py::class_<ingest::VaultSummary>(m, "VaultSummary")
      .def_readonly("tick_count", &ingest::VaultSummary::tick_count)
      .def_readonly("raw_bytes", &ingest::VaultSummary::raw_bytes)
      .def_readonly("compressed_bytes", &ingest::VaultSummary::compressed_bytes)
      .def_readonly("compression_ratio", &ingest::VaultSummary::compression_ratio);

  m.def("generate_tick_series", &ingest::generate_tick_series,
        "The 10,000 generated ticks of the built-in series.");
  m.def(
      "ingest_ticks",
      [](const std::vector<ingest::Tick>& ticks) { return ingest::ingest_ticks(ticks); },
      py::arg("ticks"), "The ticks' raw size, their estimated compressed size and the ratio.");

  m.def(
      "active_kernel",
      [] { return std::string(data_etl_engine::kernel_name(data_etl_engine::active_kernel())); },
      "The scan kernel in use: \"scalar\", \"SSE2\" or \"AVX2\".");
  m.def(
      "supported_kernels",
      [] {
        std::vector<std::string> names;
        for (const auto kernel : data_etl_engine::supported_kernels()) {
          names.emplace_back(data_etl_engine::kernel_name(kernel));
        }
        return names;
      },
      "The kernels this processor can run, the default last.");
  m.def(
      "use_kernel",
      [](std::string_view name) {
        for (const auto kernel :
             {data_etl_engine::ScanKernel::Scalar, data_etl_engine::ScanKernel::Sse2,
              data_etl_engine::ScanKernel::Avx2}) {
          if (data_etl_engine::kernel_name(kernel) == name) {
            try {
              data_etl_engine::use_kernel(kernel);
            } catch (const std::invalid_argument& error) {
              throw py::value_error(error.what());
            }
            return;
          }
        }
        throw py::value_error("no scan kernel is named " + std::string(name));
      },
      py::arg("name"), "Every scan from now on uses this kernel (for tests and benchmarks).");
}
