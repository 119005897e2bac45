// What the module's registration files share: the bytes a call reads, the objects that view an
// engine's result and keep it alive, and the strict conversions of Python values.
//
// Every function is registered with a docstring that opens with its signature, as CPython's own
// built-in functions are ("name(parameters)\n--\n\n"), since pybind11's own signatures are no
// signatures to inspect.signature.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/lakehouse/columnar_batch.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine::python {

namespace py = pybind11;

// The bytes an engine reads, taken while the GIL is held:
// - a str as its UTF-8, which CPython keeps with the str;
// - a read-only buffer in place (another thread that writes the memory under it meanwhile makes
//   the result unspecified, never unsafe: the engines read every byte within its bounds);
// - a writable buffer copied, so that it stays free to resize;
// - with `paths`, an os.PathLike as the file's bytes, mapped read-only (read if it is no regular
//   file).
// Destroyed with the GIL held, where it was made.
class Input {
 public:
  enum class Paths : bool { refused, mapped };
  Input(py::handle object, const std::string& argument, Paths paths = Paths::refused);
  Input(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  Input& operator=(Input&&) = delete;
  ~Input();

  [[nodiscard]] std::string_view view() const noexcept { return view_; }

 private:
  void map_file(py::handle path);

  py::object owner_;                   // a str, whose UTF-8 CPython keeps
  std::unique_ptr<Py_buffer> buffer_;  // a read-only buffer, viewed in place
  std::unique_ptr<std::string> copy_;  // a writable buffer's or an unmappable file's bytes
  void* mapping_ = nullptr;            // a mapped file, unmapped at the end
  std::size_t mapped_size_ = 0;
  std::string_view view_;
};

// Whether `object` is a buffer of single bytes (formats B, b, c, with or without a byte order).
[[nodiscard]] bool is_byte_format(const char* format) noexcept;

// Raises UnicodeDecodeError, as bytes.decode() does, unless `bytes` is valid UTF-8.
void check_utf8(std::string_view bytes);

// A new str of `text`; an ASCII text, the usual case, is copied without the decoder's pass.
// Text that is not UTF-8 (only a buffer written during a call can put such text in a result)
// raises UnicodeDecodeError.
[[nodiscard]] py::str text_of(std::string_view text);

// Python's NotImplemented, for an __eq__ given another type.
[[nodiscard]] inline py::object not_implemented() {
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

// An __eq__ of class T by `same(a, b)`, NotImplemented for another type, as Python's own are.
template <typename T, typename Same>
[[nodiscard]] auto equal_by(Same same) {
  return [same](const T& self, const py::object& other) -> py::object {
    if (!py::isinstance<T>(other)) return not_implemented();
    return py::bool_(same(self, other.cast<const T&>()));
  };
}

// The repr of a str made of `text`, for the reprs of the classes.
[[nodiscard]] std::string repr_of(std::string_view text);

// The texts of a list of names given as `argument` (columns, keys): an iterable of str, and of
// UTF-8 bytes too when `bytes` (other bytes raise UnicodeDecodeError). A str alone would be
// taken for its characters, so it is refused, as pandas refuses it; TypeError names what is
// wrong and where.
[[nodiscard]] std::vector<std::string> names_of(py::handle names, std::string_view argument,
                                                bool bytes);

// An owned result of an engine, shared by every Python object that views a part of it.
using Owner = std::shared_ptr<const void>;

// An engine's result, to be held by the Python object that wraps it (pybind11 holds no const
// type) and by every view of its parts.
template <typename Result>
[[nodiscard]] std::shared_ptr<Result> shared(Result&& result) {
  return std::make_shared<Result>(std::move(result));
}

// A read-only numpy array over `count` values at `data`, kept alive by `owner`. Its base is a
// capsule, no buffer, so numpy can never make it writeable again.
template <typename T>
[[nodiscard]] py::array array_over(const Owner& owner, const T* data, std::size_t count) {
  auto* const keep = new Owner(owner);
  const py::capsule base(keep, [](void* kept) { delete static_cast<Owner*>(kept); });
  py::array_t<T> array({static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(sizeof(T))},
                       data, base);
  array.attr("flags").attr("writeable") = false;
  return py::array(std::move(array));
}

// A read-only numpy array that owns `values`.
template <typename T>
[[nodiscard]] py::array array_of(std::vector<T> values) {
  auto owned = std::make_shared<const std::vector<T>>(std::move(values));
  return array_over<T>(owned, owned->data(), owned->size());
}

// A read-only view of a text column that keeps its owner alive: the texts, their bytes as a
// memoryview over the library's own buffer, and their offsets in the Arrow layout.
class TextColumn {
 public:
  TextColumn(Owner owner, const TextList* list) : owner_(std::move(owner)), list_(list) {}

  [[nodiscard]] std::size_t size() const noexcept { return list_->size(); }
  [[nodiscard]] const TextList& list() const noexcept { return *list_; }
  [[nodiscard]] const Owner& owner() const noexcept { return owner_; }
  // Computed once, then the same array.
  [[nodiscard]] py::object offsets();

 private:
  Owner owner_;
  const TextList* list_;
  std::optional<py::object> offsets_;
};

// The texts as a list of str.
[[nodiscard]] py::list list_of(const TextList& texts);

// A batch shared with the views taken of it. A change of a batch that anything else holds (a
// view, an engine's result, a planner's query) is made to a copy, so that no view ever sees its
// memory move.
class Batch {
 public:
  explicit Batch(std::uint64_t rows)
      : mine_(std::make_shared<lakehouse::ColumnarBatch>(rows)), batch_(mine_) {}
  // A part of an engine's result, never changed in place.
  Batch(const Owner& owner, const lakehouse::ColumnarBatch* batch) : batch_(owner, batch) {}

  [[nodiscard]] const lakehouse::ColumnarBatch& get() const noexcept { return *batch_; }
  [[nodiscard]] std::shared_ptr<const lakehouse::ColumnarBatch> shared() const { return batch_; }
  [[nodiscard]] lakehouse::ColumnarBatch& to_change();

 private:
  std::shared_ptr<lakehouse::ColumnarBatch> mine_;  // null for a part of a result
  std::shared_ptr<const lakehouse::ColumnarBatch> batch_;
};

// Whether two columns hold the same name, kind and flags, and the same values where present (a
// NaN equal to a NaN), as Arrow compares columns.
[[nodiscard]] bool same_column(const lakehouse::Column& a, const lakehouse::Column& b);
[[nodiscard]] bool same_batch(const lakehouse::ColumnarBatch& a, const lakehouse::ColumnarBatch& b);

void register_texts(py::module_& m);
void register_batch(py::module_& m);
void register_csv_cracker(py::module_& m);
void register_csv_reader(py::module_& m);
void register_ndjson_reader(py::module_& m);
void register_ndjson_streamer(py::module_& m);
void register_delta_iceberg_manifest(py::module_& m);
void register_sql_query_planner(py::module_& m);
void register_tick_vault(py::module_& m);
void register_text_scan(py::module_& m);

}  // namespace data_etl_engine::python
