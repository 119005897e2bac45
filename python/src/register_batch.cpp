// ColumnarBatch and its Column views, and the strict conversions of the values they take.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "bindings.hpp"

namespace data_etl_engine::python {

namespace {

using lakehouse::Column;
using lakehouse::ColumnarBatch;

std::string type_name(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

// numpy's bool scalar has an __index__ (deprecated), which must not make it an int.
bool is_numpy_bool(py::handle object) {
  // Looked up once; release() gives the reference up for good, so no destructor touches a Python
  // object after the interpreter has ended.
  static const py::handle numpy_bool =
      py::object(py::module_::import("numpy").attr("bool_")).release();
  return PyObject_IsInstance(object.ptr(), numpy_bool.ptr()) == 1;
}

// Needed for scalars such as numpy.float32, which are no Python floats; numpy.float64 derives from
// float and passes PyFloat_Check before this is asked.
bool is_numpy_floating(py::handle object) {
  static const py::handle floating =
      py::object(py::module_::import("numpy").attr("floating")).release();
  return PyObject_IsInstance(object.ptr(), floating.ptr()) == 1;
}

[[noreturn]] void refuse_element(const char* argument, std::size_t index, const char* wanted,
                                 py::handle element) {
  throw py::type_error(std::string(argument) + "[" + std::to_string(index) + "] must be " + wanted +
                       ", not " + type_name(element));
}

// The caller must have checked that `values` is a numpy array, since the borrow does not. A
// zero-dimensional array such as numpy.array(5) is refused too.
py::array one_dimensional(py::handle values, const char* argument) {
  auto array = py::reinterpret_borrow<py::array>(values);
  if (array.ndim() != 1) {
    throw py::value_error(std::string(argument) + " must be one-dimensional, not of " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  return array;
}

[[noreturn]] void refuse_dtype(const char* argument, const py::array& array, const char* wanted) {
  throw py::type_error(std::string(argument) + " must be " + wanted + ", not of dtype " +
                       std::string(py::str(array.dtype())));
}

// A numpy array's values as T, through numpy's own conversion (pybind11's ensure() would clear
// a MemoryError of numpy's into a failure without a reason).
template <typename T>
py::array_t<T> contiguous(const py::array& array) {
  static const py::handle convert =
      py::object(py::module_::import("numpy").attr("ascontiguousarray")).release();
  // ascontiguousarray casts without complaint, 2.7 to 2 for an integer type, so every caller
  // checks the dtype's kind first. An array that already has the type and layout comes back
  // without a copy.
  return convert(array, py::dtype::of<T>()).template cast<py::array_t<T>>();
}

template <typename T>
std::vector<T> converted(const py::array& array) {
  // The range from data() to data() + size() holds the values only because the array is
  // contiguous; a slice such as a[::2] has been packed by then.
  const py::array_t<T> as_t = contiguous<T>(array);
  return std::vector<T>(as_t.data(), as_t.data() + as_t.size());
}

// Integers only: a float (even 2.0), a bool, a str or None is refused, never rounded or parsed.
std::vector<std::int64_t> int64_values(py::handle values) {
  constexpr const char* ARGUMENT = "values";
  if (py::isinstance<py::array>(values)) {
    const py::array array = one_dimensional(values, ARGUMENT);
    const char kind = array.dtype().kind();
    // Only uint64 can hold integers past int64, and a plain cast would wrap them:
    // 9223372036854775808 would become the smallest int64. These are read at full width and tested
    // one by one; the narrower unsigned types always fit.
    if (kind == 'u' && array.itemsize() == 8) {
      const std::vector<std::uint64_t> wide = converted<std::uint64_t>(array);
      std::vector<std::int64_t> out(wide.size());
      for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw std::overflow_error("values[" + std::to_string(i) +
                                    "] = " + std::to_string(wide[i]) + " does not fit int64");
        }
        out[i] = static_cast<std::int64_t>(wide[i]);
      }
      return out;
    }
    if (kind != 'i' && kind != 'u') refuse_dtype(ARGUMENT, array, "an array of an integer dtype");
    return converted<std::int64_t>(array);
  }
  // A list or tuple comes back as itself and any other iterable as a new list, so `items` is
  // borrowed from `sequence`, which must stay alive through the loop.
  const auto sequence = py::reinterpret_steal<py::object>(
      PySequence_Fast(values.ptr(), "values must be a sequence of int or a numpy array"));
  if (!sequence) throw py::error_already_set();
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
  PyObject** const items = PySequence_Fast_ITEMS(sequence.ptr());
  std::vector<std::int64_t> out(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const item = items[i];
    const auto index = static_cast<std::size_t>(i);
    // Python's bool is a subclass of int, so it is ruled out before the int test. Other types pass
    // by their __index__, as numpy.int32 does, with numpy's bool as the exception.
    if (PyBool_Check(item) ||
        (!PyLong_Check(item) && (PyIndex_Check(item) == 0 || is_numpy_bool(item)))) {
      refuse_element(ARGUMENT, index, "int", item);
    }
    // Turns a value such as numpy.int16(7) into a true Python int, which the conversion below
    // needs.
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(item));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // A number out of range is reported through the flag and sets no Python error, so it has to be
    // tested apart from the -1 below.
    if (overflow != 0) {
      throw std::overflow_error("values[" + std::to_string(i) + "] does not fit int64");
    }
    // -1 is both a valid value and the sign of failure; only a pending Python error tells them
    // apart.
    if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    out[index] = value;
  }
  return out;
}

// ints and floats, and numpy arrays of an integer or floating dtype.
std::vector<double> float64_values(py::handle values) {
  constexpr const char* ARGUMENT = "values";
  if (py::isinstance<py::array>(values)) {
    const py::array array = one_dimensional(values, ARGUMENT);
    const char kind = array.dtype().kind();
    // Bool, complex, text and object arrays stop here, before numpy could cast them. Integers past
    // 2^53 are accepted but rounded to the nearest double: 9007199254740993 becomes
    // 9007199254740992.
    if (kind != 'i' && kind != 'u' && kind != 'f') {
      refuse_dtype(ARGUMENT, array, "an array of an integer or floating dtype");
    }
    return converted<double>(array);
  }
  const auto sequence = py::reinterpret_steal<py::object>(
      PySequence_Fast(values.ptr(), "values must be a sequence of float or a numpy array"));
  if (!sequence) throw py::error_already_set();
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
  PyObject** const items = PySequence_Fast_ITEMS(sequence.ptr());
  std::vector<double> out(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const item = items[i];
    const auto index = static_cast<std::size_t>(i);
    double value = 0.0;
    if (PyFloat_Check(item)) {
      value = PyFloat_AS_DOUBLE(item);
    } else if (PyLong_Check(item) && !PyBool_Check(item)) {
      value = PyLong_AsDouble(item);  // OverflowError past the largest double
      if (value == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    } else if (is_numpy_floating(item) ||
               (PyIndex_Check(item) != 0 && !PyBool_Check(item) && !is_numpy_bool(item))) {
      // Covers numpy's floats and integers and any other type with an __index__. A str never gets
      // here, so nothing is parsed as a number.
      value = PyFloat_AsDouble(item);
      if (value == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    } else {
      refuse_element(ARGUMENT, index, "int or float", item);
    }
    out[index] = value;
  }
  return out;
}

// One flag per value, True where it is present: bools alone, as a sequence or a numpy array.
std::vector<bool> validity_of(py::handle flags, std::size_t count) {
  constexpr const char* ARGUMENT = "validity";
  std::vector<bool> out;
  if (py::isinstance<py::array>(flags)) {
    const py::array array = one_dimensional(flags, ARGUMENT);
    if (array.dtype().kind() != 'b') refuse_dtype(ARGUMENT, array, "an array of dtype bool");
    const py::array_t<bool> as_bool = contiguous<bool>(array);
    out.assign(as_bool.data(), as_bool.data() + as_bool.size());
  } else {
    const auto sequence = py::reinterpret_steal<py::object>(
        PySequence_Fast(flags.ptr(), "validity must be a sequence of bool or a numpy array"));
    if (!sequence) throw py::error_already_set();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.ptr());
    PyObject** const items = PySequence_Fast_ITEMS(sequence.ptr());
    out.resize(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* const item = items[i];
      if (!PyBool_Check(item) && !is_numpy_bool(item)) {
        refuse_element(ARGUMENT, static_cast<std::size_t>(i), "bool", item);
      }
      // The item is known to be a bool of Python or numpy, so its truth is its value.
      out[static_cast<std::size_t>(i)] = PyObject_IsTrue(item) == 1;
    }
  }
  // Checked before the batch is touched: three values with two flags raise ValueError and add no
  // column.
  if (out.size() != count) {
    throw py::value_error("validity must hold one flag per value: " + std::to_string(count) +
                          " values, " + std::to_string(out.size()) + " flags");
  }
  return out;
}

// The texts of a column, each checked as UTF-8 at the door: a TextColumn is copied whole.
TextList texts_of(py::handle values) {
  if (py::isinstance<TextColumn>(values)) return values.cast<const TextColumn&>().list();
  // A str is itself a sequence, of its characters, and bytes one of ints, so either would pass
  // below as a list. A numpy array exposes a buffer as well, so it is refused here even when it
  // holds strings.
  if (PyUnicode_Check(values.ptr()) || PyObject_CheckBuffer(values.ptr()) != 0) {
    throw py::type_error("values must be a sequence of texts, not one " + type_name(values));
  }
  const auto sequence = py::reinterpret_steal<py::object>(
      PySequence_Fast(values.ptr(), "values must be a sequence of str or bytes-like objects"));
  if (!sequence) throw py::error_already_set();
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
  PyObject** const items = PySequence_Fast_ITEMS(sequence.ptr());
  TextList texts;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Paths are refused by default, so a pathlib.Path among the values raises a TypeError that
    // names its index, and no file is opened.
    const Input text(items[i], "values[" + std::to_string(i) + "]");
    // A str is UTF-8 already; bytes are checked.
    if (!PyUnicode_Check(items[i])) check_utf8(text.view());
    texts.push_back(text.view());
  }
  return texts;
}

// Appends a column, then sets its flags, all on the batch's own copy.
template <typename Values, typename Append>
void add_column(Batch& batch, std::string_view name, Values values, py::handle validity,
                Append append) {
  std::optional<std::vector<bool>> flags;
  if (!validity.is_none()) flags = validity_of(validity, values.size());
  // Taken last, since this may copy the whole batch when a view of it is held.
  ColumnarBatch& target = batch.to_change();
  append(target, name, std::move(values));
  // The column just appended must be the last one for the flags to land on it. Without a validity
  // argument, the flags stay as the append left them.
  if (flags) target.columns.back().validity = std::move(*flags);
}

// Gives the name that Python sees for the variant's alternative. The last return is the fallback,
// so a new kind of column would be called "Utf8" until it gets a test of its own.
std::string kind_of(const lakehouse::ColumnData& data) {
  return std::visit(
      [](const auto& values) -> std::string {
        using Kind = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Kind, lakehouse::Int64>) return "Int64";
        if constexpr (std::is_same_v<Kind, lakehouse::Float64>) return "Float64";
        return "Utf8";
      },
      data);
}

// One column of a batch, viewed: its values and flags come from the batch it keeps alive.
class ColumnView {
 public:
  // `column` is a bare pointer into the batch's columns, so `owner` must share that same batch.
  // Its share is also what makes Batch::to_change() work on a copy, which keeps the pointer valid
  // when columns are added.
  ColumnView(Owner owner, const Column* column) : owner_(std::move(owner)), column_(column) {}

  [[nodiscard]] const Column& get() const noexcept { return *column_; }
  [[nodiscard]] const std::string& name() const noexcept { return column_->name; }
  [[nodiscard]] std::string kind() const { return kind_of(column_->data); }
  // Each result takes its own share of the owner, so an array or TextColumn stays valid after this
  // view is gone. The numbers are not copied.
  [[nodiscard]] py::object values() const {
    if (const auto* ints = std::get_if<lakehouse::Int64>(&column_->data)) {
      return array_over(owner_, ints->values.data(), ints->values.size());
    }
    if (const auto* doubles = std::get_if<lakehouse::Float64>(&column_->data)) {
      return array_over(owner_, doubles->values.data(), doubles->values.size());
    }
    return py::cast(TextColumn(owner_, &std::get<lakehouse::Utf8>(column_->data).values));
  }
  [[nodiscard]] py::object validity() {
    if (!validity_) {
      // A byte a flag, as numpy lays out its bools.
      const std::vector<bool>& flags = column_->validity;
      // std::vector<bool> packs its flags into bits, which numpy cannot view, so they are spread
      // out once: true, false, true becomes the bytes 1, 0, 1. The array holds these bytes, not
      // the batch, and later calls return the same array.
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(flags.begin(), flags.end());
      validity_ =
          array_over(Owner(bytes), reinterpret_cast<const bool*>(bytes->data()), bytes->size());
    }
    return *validity_;
  }
  // Counts the false flags alone, so a column with no flags has no nulls.
  [[nodiscard]] std::size_t null_count() const {
    return static_cast<std::size_t>(
        std::count(column_->validity.begin(), column_->validity.end(), false));
  }

 private:
  Owner owner_;
  const Column* column_;
  std::optional<py::object> validity_;
};

// Three ints with one null read as Column(name='id', kind='Int64', len=3, nulls=1).
std::string repr(const ColumnView& column) {
  return "Column(name=" + repr_of(column.name()) + ", kind='" + column.kind() +
         "', len=" + std::to_string(lakehouse::value_count(column.get().data)) +
         ", nulls=" + std::to_string(column.null_count()) + ")";
}

// Names and kinds only, never values, so the text does not grow with the rows:
// ColumnarBatch(num_rows=3, columns=['id': Int64, 'name': Utf8]).
std::string repr(const Batch& batch) {
  std::string out =
      "ColumnarBatch(num_rows=" + std::to_string(batch.get().num_rows) + ", columns=[";
  bool first = true;
  for (const Column& column : batch.get().columns) {
    if (!first) out += ", ";
    first = false;
    out += repr_of(column.name) + ": " + kind_of(column.data);
  }
  return out + "])";
}

// The reference points into the batch's columns, so a caller that keeps it must also take a share
// of the batch, as the bindings below do through ColumnView.
const Column& named(const Batch& batch, std::string_view name) {
  const Column* const column = batch.get().find_column(name);
  if (column == nullptr) throw py::key_error(std::string(name));
  return *column;
}

}  // namespace

// Every change to a batch must go through here. A caller should use the reference at once and not
// keep it, since a later call may move this Batch to a new copy.
ColumnarBatch& Batch::to_change() {
  // mine_ and batch_ are two holders of one batch when nothing else holds it.
  if (mine_ == nullptr || mine_.use_count() > 2) {
    // The copy is complete before either member changes, so a failed allocation leaves the batch
    // intact. Afterwards the count is 2 again, and further columns are added in place until a new
    // view is taken.
    mine_ = std::make_shared<ColumnarBatch>(*batch_);
    batch_ = mine_;
  }
  return *mine_;
}

bool same_column(const Column& a, const Column& b) {
  // The kinds must match before the visit, because std::get below throws if `b` holds another
  // alternative.
  if (a.name != b.name || a.validity != b.validity || a.data.index() != b.data.index()) {
    return false;
  }
  // The flags of both columns are equal by now, so those of `a` serve for both. A row past the end
  // of the flags counts as present.
  const auto present = [&](std::size_t row) { return row >= a.validity.size() || a.validity[row]; };
  return std::visit(
      [&](const auto& left) {
        using Kind = std::decay_t<decltype(left)>;
        const auto& right = std::get<Kind>(b.data);
        if (left.values.size() != right.values.size()) return false;
        for (std::size_t row = 0; row < left.values.size(); ++row) {
          // What lies under a null is left out: 1 and a null over 7 equal 1 and a null over 0.
          if (!present(row)) continue;
          if constexpr (std::is_same_v<Kind, lakehouse::Float64>) {
            const double x = left.values[row];
            const double y = right.values[row];
            // A NaN differs from everything, itself included, so two of them need the second test.
            // Zero and minus zero compare equal.
            if (x != y && !(std::isnan(x) && std::isnan(y))) return false;
          } else {
            if (left.values[row] != right.values[row]) return false;
          }
        }
        return true;
      },
      a.data);
}

// Columns are compared by position, so the same columns in another order make a different batch.
bool same_batch(const ColumnarBatch& a, const ColumnarBatch& b) {
  if (a.num_rows != b.num_rows || a.columns.size() != b.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    if (!same_column(a.columns[i], b.columns[i])) return false;
  }
  return true;
}

// Binds the two classes to Python. Column gets no constructor, so Python obtains one only from a
// batch; the reading methods hand out views that share the batch, and the add methods go through
// add_column.
void register_batch(py::module_& m) {
  py::class_<ColumnView>(m, "Column", "One named column of a batch, viewed in place.")
      .def_property_readonly("name", &ColumnView::name, "The column's name.")
      .def_property_readonly("kind", &ColumnView::kind, "\"Int64\", \"Float64\" or \"Utf8\".")
      .def_property_readonly("values", &ColumnView::values,
                             "A read-only numpy array (Int64, Float64) or a TextColumn (Utf8); "
                             "a null's place holds whatever value was given there.")
      .def_property_readonly("validity", &ColumnView::validity,
                             "A read-only numpy bool array: True where the value is present.")
      .def("__eq__", equal_by<ColumnView>([](const ColumnView& a, const ColumnView& b) {
             return same_column(a.get(), b.get());
           }),
           "__eq__(self, other, /)\n--\n\nThe same name, kind and flags, and the same values "
           "where present (NaN equal to NaN).")
      .def("__repr__", py::overload_cast<const ColumnView&>(&repr),
           "__repr__(self, /)\n--\n\nThe name, kind, length and nulls.");

  py::class_<Batch>(m, "ColumnarBatch",
                    "Named columns of one kind each (Int64, Float64, Utf8), each value with a "
                    "flag saying whether it is present, and a row count. Answers as a "
                    "pandas.DataFrame does: len() is the row count, and keys(), `in` and "
                    "iteration give the columns' names.")
      .def(py::init<std::uint64_t>(), py::arg("num_rows"),
           "__init__(self, num_rows)\n--\n\nAn empty batch of this row count; each added column "
           "raises it to the column's length if that is larger.")
      .def_property_readonly(
          "num_rows", [](const Batch& batch) { return batch.get().num_rows; }, "The row count.")
      .def_property_readonly(
          "columns",
          [](const Batch& batch) {
            py::list out;
            for (const Column& column : batch.get().columns) {
              // Every view takes its own share of the batch, so while Python keeps this list,
              // adding a column copies the batch first.
              out.append(ColumnView(batch.shared(), &column));
            }
            return out;
          },
          "The columns in the order they were added.")
      .def(
          "__getitem__",
          [](const Batch& batch, std::string_view name) {
            // The ColumnView is a temporary, but the values it returns carry their own share of
            // the batch and outlive it.
            return ColumnView(batch.shared(), &named(batch, name)).values();
          },
          py::arg("name"),
          "__getitem__(self, name, /)\n--\n\nThe values of the first column of that name; "
          "KeyError if none.")
      .def(
          "column",
          [](const Batch& batch, std::string_view name) {
            return ColumnView(batch.shared(), &named(batch, name));
          },
          py::arg("name"),
          "column(self, name)\n--\n\nThe first column of that name, with its flags; KeyError if "
          "none.")
      .def(
          "__len__", [](const Batch& batch) { return batch.get().num_rows; },
          "__len__(self, /)\n--\n\nThe row count, as len() of a DataFrame.")
      .def(
          "__contains__",
          [](const Batch& batch, py::handle name) {
            // A key that is no str cannot be a name, so `1 in batch` is False and not a TypeError.
            if (!PyUnicode_Check(name.ptr())) return false;
            return batch.get().find_column(name.cast<std::string_view>()) != nullptr;
          },
          "__contains__(self, name, /)\n--\n\nWhether a column has this name.")
      .def(
          "keys",
          [](const Batch& batch) {
            py::list out;
            for (const Column& column : batch.get().columns) out.append(text_of(column.name));
            return out;
          },
          "keys(self)\n--\n\nThe columns' names in order, as a list.")
      .def(
          "__iter__",
          [](const Batch& batch) {
            // The iterator runs over a list made now, so a column added inside the loop neither
            // disturbs it nor appears in it.
            py::list names;
            for (const Column& column : batch.get().columns) names.append(text_of(column.name));
            return py::iter(names);
          },
          "__iter__(self, /)\n--\n\nThe columns' names in order.")
      .def("__eq__", equal_by<Batch>([](const Batch& a, const Batch& b) {
             return same_batch(a.get(), b.get());
           }),
           "__eq__(self, other, /)\n--\n\nThe same row count and equal columns in the same "
           "order.")
      .def("__repr__", py::overload_cast<const Batch&>(&repr),
           "__repr__(self, /)\n--\n\nThe row count and the columns' names and kinds.")
      .def(
          "add_int64_column",
          [](Batch& batch, std::string_view name, py::handle values, py::handle validity) {
            // The values are converted before add_column starts, so a bad element raises while the
            // batch is still unchanged.
            add_column(batch, name, int64_values(values), validity,
                       [](ColumnarBatch& target, std::string_view n, auto v) {
                         target.add_int64_column(n, std::move(v));
                       });
          },
          py::arg("name"), py::arg("values"), py::kw_only(), py::arg("validity") = py::none(),
          "add_int64_column(self, name, values, *, validity=None)\n--\n\nAppends a column of "
          "these ints: a sequence of int (not bool, nor a float, even 2.0: TypeError naming its "
          "index) or a numpy array of an integer dtype (any other dtype: TypeError). An int "
          "outside int64 is an OverflowError. validity, one bool per value (False: a null), "
          "defaults to every value present. num_rows grows to the column's length.")
      .def(
          "add_float64_column",
          [](Batch& batch, std::string_view name, py::handle values, py::handle validity) {
            // A mixed list is fine here: [1, 2.5] is stored as 1.0 and 2.5.
            add_column(batch, name, float64_values(values), validity,
                       [](ColumnarBatch& target, std::string_view n, auto v) {
                         target.add_float64_column(n, std::move(v));
                       });
          },
          py::arg("name"), py::arg("values"), py::kw_only(), py::arg("validity") = py::none(),
          "add_float64_column(self, name, values, *, validity=None)\n--\n\nAppends a column of "
          "these numbers: a sequence of int and float (anything else, a str, None or a bool "
          "among them: TypeError naming its index) or a numpy array of an integer or floating "
          "dtype (any other dtype: TypeError). validity, one bool per value (False: a null), "
          "defaults to every value present. num_rows grows to the column's length.")
      .def(
          "add_utf8_column",
          [](Batch& batch, std::string_view name, py::handle values, py::handle validity) {
            // A TextColumn of this same batch may be given: its texts are copied out before the
            // batch changes, and the share it holds makes to_change() work on a copy.
            add_column(batch, name, texts_of(values), validity,
                       [](ColumnarBatch& target, std::string_view n, auto v) {
                         target.add_utf8_column(n, std::move(v));
                       });
          },
          py::arg("name"), py::arg("values"), py::kw_only(), py::arg("validity") = py::none(),
          "add_utf8_column(self, name, values, *, validity=None)\n--\n\nAppends a column of "
          "these texts: a sequence of str and bytes-like objects (bytes that are not UTF-8: "
          "UnicodeDecodeError), or a TextColumn. validity, one bool per value (False: a null), "
          "defaults to every value present. num_rows grows to the column's length.");
}

}  // namespace data_etl_engine::python
