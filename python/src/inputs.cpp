// The bytes a call reads, and the conversions of texts between the engines and Python.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bindings.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace data_etl_engine::python {

namespace {

// Raises the TypeError for an argument that cannot be read as bytes. `wanted` adds the property a
// buffer lacks, so a numpy float array ends as "... that is a buffer of bytes, not ndarray".
[[noreturn]] void refuse(py::handle object, const std::string& argument, bool paths,
                         const char* wanted = nullptr) {
  std::string message = argument + " must be str" + (paths ? ", an os.PathLike" : "") +
                        " or a bytes-like object (bytes, bytearray, memoryview, mmap, a numpy "
                        "uint8 array)";
  if (wanted != nullptr) message += std::string(" that is ") + wanted;
  message += ", not " + std::string(py::str(py::type::handle_of(object).attr("__name__")));
  throw py::type_error(message);
}

// Builds the OSError from errno, so no call that may change errno can come between the failed one
// and this. The Descriptor closes only while the exception unwinds, when errno has already been
// read.
[[noreturn]] void raise_os_error(py::handle path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

// Closes a descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

bool is_byte_format(const char* format) noexcept {
  if (format == nullptr) return true;  // unsigned bytes, as the buffer protocol says
  if (*format == '<' || *format == '>' || *format == '=' || *format == '!' || *format == '@') {
    ++format;
  }
  return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
}

Input::Input(py::handle object, const std::string& argument, Paths paths) {
  if (PyUnicode_Check(object.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();  // UnicodeEncodeError: a lone surrogate
    // The view points into the str's own UTF-8, so the str must live as long as this Input.
    owner_ = py::reinterpret_borrow<py::object>(object);
    view_ = std::string_view(utf8, static_cast<std::size_t>(size));
    return;
  }
  // A type that offers both a buffer and __fspath__ is read as a buffer. The lookup is on the
  // type, as os.fspath() does it, so an attribute set on an instance does not count.
  if (paths == Paths::mapped && PyObject_CheckBuffer(object.ptr()) == 0 &&
      PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())), "__fspath__") !=
          0) {
    map_file(object);
    return;
  }
  if (PyObject_CheckBuffer(object.ptr()) == 0) refuse(object, argument, paths == Paths::mapped);
  Py_buffer buffer;
  if (PyObject_GetBuffer(object.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    refuse(object, argument, paths == Paths::mapped, "a contiguous buffer");
  }
  if (buffer.itemsize != 1 || !is_byte_format(buffer.format)) {
    // Released by hand, since refuse() throws out of the constructor and ~Input never runs for an
    // object that was not fully built.
    PyBuffer_Release(&buffer);
    refuse(object, argument, paths == Paths::mapped, "a buffer of bytes");
  }
  const auto size = static_cast<std::size_t>(buffer.len);
  if (buffer.readonly != 0) {
    view_ = std::string_view(static_cast<const char*>(buffer.buf), size);
    buffer_ = std::make_unique<Py_buffer>(buffer);
  } else {
    // If the copy fails for want of memory, the buffer must still be released, or a bytearray
    // would stay locked against resizing.
    try {
      copy_ = std::make_unique<std::string>(static_cast<const char*>(buffer.buf), size);
    } catch (...) {
      PyBuffer_Release(&buffer);
      throw;
    }
    view_ = *copy_;
    PyBuffer_Release(&buffer);
  }
}

// A regular file is mapped, so that the engine reads the page cache in place; anything else (a
// pipe, a device) is read to its end. An empty file is an empty text, which mmap refuses.
void Input::map_file(py::handle path) {
  PyObject* name = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &name) == 0) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(name);
  const char* const file = PyBytes_AS_STRING(name);
  const Descriptor descriptor{::open(file, O_RDONLY | O_CLOEXEC)};
  if (descriptor.fd < 0) raise_os_error(path);
  struct stat status {};
  if (::fstat(descriptor.fd, &status) != 0) raise_os_error(path);
  if (S_ISDIR(status.st_mode)) {
    // Opening a directory for reading succeeds, so errno is set by hand to raise
    // IsADirectoryError.
    errno = EISDIR;
    raise_os_error(path);
  }
  if (S_ISREG(status.st_mode)) {
    if (status.st_size == 0) return;
    mapped_size_ = static_cast<std::size_t>(status.st_size);
    // Populated at once: the engine reads every page, and one call faults them faster.
    void* const mapping =
        ::mmap(nullptr, mapped_size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor.fd, 0);
    if (mapping == MAP_FAILED) {
      mapped_size_ = 0;
      raise_os_error(path);
    }
    // The mapping outlasts the descriptor, which closes on return; from here ~Input is what unmaps
    // it.
    mapping_ = mapping;
    view_ = std::string_view(static_cast<const char*>(mapping), mapped_size_);
    return;
  }
  copy_ = std::make_unique<std::string>();
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor.fd, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) {
        // A signal cut the read short: Python's handlers run now, so Ctrl-C can end a wait on a
        // pipe, and if none raises the read is tried again.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        continue;
      }
      raise_os_error(path);
    }
    copy_->append(block, static_cast<std::size_t>(got));
  }
  // Taken after the last append, since a growing string may move its bytes.
  view_ = *copy_;
}

// The view is copied as it is, because the bytes it names stay where they were: the str, the
// mapping and the heap-held string change hands without moving. The other side's mapping is set to
// null so that it is unmapped once.
Input::Input(Input&& other) noexcept
    : owner_(std::move(other.owner_)),
      buffer_(std::move(other.buffer_)),
      copy_(std::move(other.copy_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      view_(other.view_) {}

Input::~Input() {
  if (buffer_ != nullptr) PyBuffer_Release(buffer_.get());
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_size_);
}

void check_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return;
  // The decoder makes the error Python users know, with the place and the reason.
  PyObject* const decoded =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (decoded == nullptr) throw py::error_already_set();
  Py_DECREF(decoded);
  // Reached only if the decoder accepts what is_valid_utf8 refused; the call still fails.
  throw py::value_error("the bytes are not UTF-8");
}

py::str text_of(std::string_view text) {
  bool ascii = true;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Tests the top bit of eight bytes at once; one byte such as 0xC3 anywhere in the word rules
    // ASCII out.
    if ((word & 0x8080808080808080ULL) != 0) ascii = false;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0x80U) != 0) ascii = false;
  }
  PyObject* str = nullptr;
  if (!ascii) {
    str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  } else {
    // A largest character of 127 gives a str of one byte per character, which takes the text as it
    // stands. An empty str may be a shared object, so nothing is written to it.
    str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (str != nullptr && !text.empty()) {
      std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
    }
  }
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

std::vector<std::string> names_of(py::handle names, std::string_view argument, bool bytes) {
  const std::string kinds = bytes ? "str or bytes" : "str";
  const auto type_of = [](py::handle value) {
    return std::string(py::str(value.get_type().attr("__name__")));
  };
  if (PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr()) ||
      !py::isinstance<py::iterable>(names)) {
    throw py::type_error(std::string(argument) + " must be a list of " + kinds + ", not " +
                         type_of(names));
  }
  std::vector<std::string> out;
  for (const py::handle name : names) {
    if (bytes && PyBytes_Check(name.ptr())) {
      const auto text = name.cast<std::string_view>();
      PyObject* const decoded =
          PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
      if (decoded == nullptr) throw py::error_already_set();
      Py_DECREF(decoded);
      out.emplace_back(text);
    } else if (PyUnicode_Check(name.ptr())) {
      out.push_back(name.cast<std::string>());
    } else {
      // Each accepted name adds one entry, so out.size() is the index of the one refused: ["a", 3]
      // names index 1.
      throw py::type_error(std::string(argument) + "[" + std::to_string(out.size()) +
                           "] must be a " + kinds + ", not " + type_of(name));
    }
  }
  return out;
}

// Bytes that are not UTF-8 become escapes instead of an error: a lone 0xFF decodes to the four
// characters \xff, and repr then doubles the backslash.
std::string repr_of(std::string_view text) {
  PyObject* const decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::repr(py::reinterpret_steal<py::str>(decoded));
}

}  // namespace data_etl_engine::python
