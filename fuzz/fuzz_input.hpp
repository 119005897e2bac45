// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes into values, and
// a check that stops the run with a message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  // The next sizeof(T) bytes as a T; zero bytes once the input runs out.
  template <typename T>
  T take() {
    unsigned char bytes[sizeof(T)] = {};
    const std::size_t n = text_.size() < sizeof(T) ? text_.size() : sizeof(T);
    std::memcpy(bytes, text_.data(), n);
    text_.remove_prefix(n);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // A text of at most `max` bytes, its length taken from the next byte.
  std::string_view take_text(std::size_t max) {
    const std::size_t wanted = take<std::uint8_t>() % (max + 1);
    const std::size_t n = wanted < text_.size() ? wanted : text_.size();
    const std::string_view text = text_.substr(0, n);
    text_.remove_prefix(n);
    return text;
  }

  std::string_view rest() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace fuzz
