// A strict reader of JSON text that knows no schema: the caller walks the text token by token
// (strings with their escapes and UTF-8 checked, numbers, literals, white space) and can skip
// any value whole, checked but thrown away. Nesting of skipped values is a stack of brackets,
// never the call stack, so no input can run it out of stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace data_etl_engine::detail {

class JsonCursor {
 public:
  // Starts on `text`, which must outlive the reading.
  void reset(std::string_view text) noexcept {
    at_ = text.data();
    end_ = at_ + text.size();
  }

  [[nodiscard]] bool at_end() const noexcept { return at_ == end_; }
  // The next byte; only when not at_end().
  [[nodiscard]] char peek() const noexcept { return *at_; }
  // Steps over `c` when it comes next.
  [[nodiscard]] bool take(char c) noexcept {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // Steps over `bytes` when they come next.
  [[nodiscard]] bool take(std::string_view bytes) noexcept;
  void skip_white_space() noexcept;

  // A string from its opening quote on. `text` views the input when the string has no
  // escapes, as most have, and the cursor's own decoded copy otherwise, which the next string
  // replaces.
  [[nodiscard]] bool string(std::string_view& text);
  [[nodiscard]] bool skip_string();
  // A number: `is_unsigned` when it is an integer without a sign that fits in 64 bits, with
  // its `value`. Any other number is still valid unless it is too large for a double, which
  // strict JSON readers refuse.
  [[nodiscard]] bool number(bool& is_unsigned, std::uint64_t& value);
  // Any value, checked whole and thrown away.
  [[nodiscard]] bool skip_value();

 private:
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::string decoded_;                // a string with escapes, as read last
  const char* decoded_end_ = nullptr;  // where the text after the last escape begins
  std::vector<char> brackets_;         // the closing brackets of the values being skipped
};

}  // namespace data_etl_engine::detail
