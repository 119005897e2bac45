// The NDJSON reader's rules written plainly: lines cut at line feeds (a carriage return before one
// dropped), a line of JSON white space alone left out, and each other line read by a recursive
// descent through RFC 8259's grammar, one character at a time, into its top-level members. For
// the fuzz target to compare the reader with; it shares no code with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf8_model.hpp"

namespace ndjson_reader_model {

// A top-level member's value: a string's decoded text, or any other value's text as written
// with what it is.
struct Value {
  // A number without fraction or exponent is an integer whatever its size: -0 is an integer, 1E2
  // and 1.50 are numbers. The range of int64 is not looked at here.
  enum class Kind { string, integer, number, literal, null, nested } kind;
  std::string text;
};

// A line that is not blank: its top-level members in order, or nothing when it is not one
// valid JSON object.
struct Line {
  std::uint64_t number = 0;  // 1-based, blank lines counted
  // An empty vector is the valid object {}, which is not the same as nothing. A name given twice
  // is kept twice, in the order written.
  std::optional<std::vector<std::pair<std::string, Value>>> members;
};

// One cursor, at_, moves forward over text_ and is not put back when a rule fails, so a parser
// reads one line once. It holds a view: the line's bytes must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::pair<std::string, Value>>> object_line() {
    white_space();
    if (!take('{')) return std::nullopt;
    std::vector<std::pair<std::string, Value>> members;
    white_space();
    if (!take('}')) {
      for (;;) {
        white_space();
        std::string name;
        if (!string(name)) return std::nullopt;
        white_space();
        if (!take(':')) return std::nullopt;
        white_space();
        Value value;
        if (!top_value(value)) return std::nullopt;
        members.emplace_back(std::move(name), std::move(value));
        white_space();
        // Going round again demands another name, so {"a":1,} fails at the brace.
        if (take(',')) continue;
        if (take('}')) break;
        return std::nullopt;
      }
    }
    white_space();
    // Anything but white space after the closing brace makes the line invalid, as in {"a":1}{}.
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  bool top_value(Value& value) {
    const std::size_t begin = at_;
    if (peek() == '"') {
      value.kind = Value::Kind::string;
      return string(value.text);
    }
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
      bool integer = true;
      if (!number(integer)) return false;
      value.kind = integer ? Value::Kind::integer : Value::Kind::number;
    } else if (peek() == '{' || peek() == '[') {
      if (!any_value()) return false;
      value.kind = Value::Kind::nested;
    } else if (word("null")) {
      value.kind = Value::Kind::null;
    } else if (word("true") || word("false")) {
      value.kind = Value::Kind::literal;
    } else {
      return false;
    }
    // The cursor stands just past the value, so the slice keeps inner spaces and leaves out those
    // around it: [1, {"b" : 2}] comes out unchanged.
    value.text = std::string(text_.substr(begin, at_ - begin));
    return true;
  }

  bool any_value() {
    white_space();
    if (peek() == '"') {
      // Decoded only to check its escapes and control characters; the text is dropped.
      std::string ignored;
      return string(ignored);
    }
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
      bool integer = true;
      return number(integer);
    }
    if (take('{')) {
      white_space();
      if (take('}')) return true;
      for (;;) {
        white_space();
        std::string name;
        if (!string(name)) return false;
        white_space();
        if (!take(':') || !any_value()) return false;
        white_space();
        if (take(',')) continue;
        return take('}');
      }
    }
    if (take('[')) {
      white_space();
      if (take(']')) return true;
      for (;;) {
        if (!any_value()) return false;
        white_space();
        if (take(',')) continue;
        return take(']');
      }
    }
    return word("null") || word("true") || word("false");
  }

  // Only ever clears the flag, so callers pass it in as true.
  bool number(bool& integer) {
    take('-');
    // Nothing more is taken after a leading zero. In {"a":01} the 1 is left over, and the caller
    // fails on finding neither a comma nor a brace.
    if (take('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      return false;
    }
    if (take('.')) {
      integer = false;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++at_;
      // At most one sign is taken; a second one, as in 1e+-2, fails the digit check below.
      if (!take('+')) take('-');
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    return true;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      // The end of the text fails here too, since peek gives '\0' there, which is no hex digit.
      if (digit < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // A string, decoded; the line is valid UTF-8 already.
  bool string(std::string& out) {
    // Characters are appended to out, so callers hand in an empty string.
    if (!take('"')) return false;
    for (;;) {
      if (at_ == text_.size()) return false;
      // Unsigned, so that bytes of 0x80 and up, the parts of longer UTF-8 characters, are not
      // taken for control characters below.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ == text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          // A low surrogate is valid only right after a high one, where the branch below reads it.
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          out += utf8_model::utf8_of(static_cast<char32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
  }

  void white_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    // The size check tells the end of the text from a real '\0' byte, as peek gives '\0' for both.
    if (peek() != c || at_ == text_.size()) return false;
    ++at_;
    return true;
  }
  // What follows the word is not checked: in nullx the x is left for the caller to reject.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// An empty line is blank as well.
inline bool blank(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

inline std::vector<Line> read(std::string_view text) {
  std::vector<Line> out;
  std::uint64_t number = 0;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    const bool fed = end != std::string_view::npos;
    if (!fed) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    // Only a line that ended in a line feed loses its carriage return; on an unfinished last line
    // it stays and is read as white space.
    if (fed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Past the last line this goes beyond the size and ends the loop; a text ending in a line feed
    // gets no empty line after it.
    begin = end + 1;
    // Counted before blank lines are skipped, so numbers match the lines of the text.
    ++number;
    if (blank(line)) continue;
    Line read_line;
    read_line.number = number;
    // Invalid UTF-8 anywhere in the line leaves members as nothing, without parsing.
    if (utf8_model::first_invalid(line) == line.size()) {
      read_line.members = Parser(line).object_line();
    }
    out.push_back(std::move(read_line));
  }
  return out;
}

}  // namespace ndjson_reader_model
