#include "detail/json_tokenizer.hpp"

#include <bit>

#include "data_etl_engine/detail/word_bytes.hpp"
#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

void JsonTokenizer::reset(std::string_view text) {
  reset_unmarked(text);
  mark();
}

void JsonTokenizer::mark() {
  const auto size = static_cast<std::size_t>(readable_end_ - begin_);
  stops_.resize((size + BLOCK - 1) / BLOCK);
  mark_stops_(begin_, size, stops_.data());
  marked_ = true;
}

// Any JSON value, checked whole and thrown away. Nesting goes on a stack of the brackets that
// close it, never on the call stack.
bool JsonTokenizer::skip_value() {
  brackets_.clear();
  for (;;) {
    if (at_ == end_) return false;
    // A value.
    switch (*at_) {
      case '{':
        ++at_;
        skip_white_space();
        if (at_ != end_ && *at_ == '}') {
          ++at_;
          break;
        }
        brackets_.push_back('}');
        if (std::string_view ignored; !name(ignored)) return false;
        continue;
      case '[':
        ++at_;
        skip_white_space();
        if (at_ != end_ && *at_ == ']') {
          ++at_;
          break;
        }
        brackets_.push_back(']');
        continue;
      case '"':
        if (!skip_string()) return false;
        break;
      case 't':
        if (!consume("true")) return false;
        break;
      case 'f':
        if (!consume("false")) return false;
        break;
      case 'n':
        if (!consume("null")) return false;
        break;
      default: {
        bool is_unsigned = false;
        std::uint64_t value = 0;
        if (!number(is_unsigned, value)) return false;
      }
    }
    // What follows it: the end of the containers it closes, or a comma and the next value.
    for (;;) {
      if (brackets_.empty()) return true;
      skip_white_space();
      if (at_ == end_) return false;
      if (*at_ == brackets_.back()) {
        ++at_;
        brackets_.pop_back();
        continue;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_white_space();
      if (std::string_view ignored; brackets_.back() == '}' && !name(ignored)) return false;
      break;
    }
  }
}

// A string: `text` is a view of the line when the string has no escapes, as most have, and of
// decoded_ otherwise. The marks of stage 1 lead from one byte that needs a look to the next.
bool JsonTokenizer::any_string(std::string_view& text) {
  if (at_ == end_ || *at_ != '"') return false;
  const char* const first = ++at_;
  bool escaped = false;
  for (;;) {
    at_ = next_stop(at_);
    if (at_ == end_) return false;
    const auto byte = static_cast<std::uint8_t>(*at_);
    if (byte == '"') break;
    if (byte == ' ') {
      ++at_;
      continue;
    }
    if (byte < 0x20) return false;
    if (byte >= 0x80) {
      const std::size_t length = utf8_character_at(at_, static_cast<std::size_t>(end_ - at_), 0);
      if (length == 0) return false;
      at_ += length;
      continue;
    }
    if (byte != '\\') {
      ++at_;
      continue;
    }
    // An escape: from here on the text is decoded into decoded_.
    if (!escaped) {
      decoded_.assign(first, at_);
      escaped = true;
    } else {
      decoded_.append(decoded_end_, at_);
    }
    if (end_ - at_ < 2) return false;
    const char kind = at_[1];
    at_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        decoded_ += kind;
        break;
      case 'b':
        decoded_ += '\b';
        break;
      case 'f':
        decoded_ += '\f';
        break;
      case 'n':
        decoded_ += '\n';
        break;
      case 'r':
        decoded_ += '\r';
        break;
      case 't':
        decoded_ += '\t';
        break;
      case 'u': {
        const auto hex4 = [this](std::uint32_t& value) {
          if (end_ - at_ < 4) return false;
          value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(at_[i]);
            if (digit < 0) return false;
            value = value << 4 | static_cast<std::uint32_t>(digit);
          }
          at_ += 4;
          return true;
        };
        std::uint32_t code_point = 0;
        if (!hex4(code_point)) return false;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;  // a low half alone
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          // A high surrogate must be followed by the escape of a low one.
          std::uint32_t low = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
          at_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(decoded_, code_point);
        break;
      }
      default:
        return false;
    }
    decoded_end_ = at_;
  }
  if (escaped) {
    decoded_.append(decoded_end_, at_);
    text = decoded_;
  } else {
    text = std::string_view(first, static_cast<std::size_t>(at_ - first));
  }
  ++at_;
  return true;
}

bool JsonTokenizer::skip_string() {
  std::string_view ignored;
  return string(ignored);
}

bool JsonTokenizer::name(std::string_view& text) {
  if (!string(text)) return false;
  skip_white_space();
  if (!consume(':')) return false;
  skip_white_space();
  return true;
}

// A number: unsigned when it is an integer without a sign that fits in 64 bits. Any other
// number the grammar allows is valid too, however large, small or long: a member that holds
// one is skipped, and nothing reads its value.
bool JsonTokenizer::any_number(bool& is_unsigned, std::uint64_t& value) {
  const bool negative = at_ != end_ && *at_ == '-';
  if (negative) ++at_;
  if (at_ == end_ || !is_digit(*at_)) return false;
  // A leading zero stands alone, as JSON wants. The value is built as the digits go by, and
  // any step past 2^64 - 1 marks it too large to be unsigned.
  value = 0;
  bool overflow = false;
  if (*at_ == '0') {
    ++at_;
  } else {
    for (std::uint64_t word; end_ - at_ >= 8 && eight_digits(word = load_word(at_)); at_ += 8) {
      overflow |= __builtin_mul_overflow(value, std::uint64_t{100'000'000}, &value);
      overflow |= __builtin_add_overflow(value, value_of_eight_digits(word), &value);
    }
    if (end_ - at_ >= 8) {
      // Fewer than eight digits are left, and a word holds them: taken at once.
      const std::uint64_t word = load_word(at_);
      const auto count = static_cast<std::size_t>(std::countr_zero(non_digits(word))) / 8;
      if (count != 0) {
        overflow |= __builtin_mul_overflow(value, POWERS_OF_TEN[count], &value);
        overflow |= __builtin_add_overflow(value, value_of_eight_digits(digits_to_top(word, count)),
                                           &value);
        at_ += count;
      }
    } else {
      for (; at_ != end_ && is_digit(*at_); ++at_) {
        overflow |= __builtin_mul_overflow(value, std::uint64_t{10}, &value);
        overflow |= __builtin_add_overflow(value, static_cast<std::uint64_t>(*at_ - '0'), &value);
      }
    }
  }
  if (overflow) value = 0;
  bool integer = true;
  if (at_ != end_ && *at_ == '.') {
    integer = false;
    ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    integer = false;
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  is_unsigned = integer && !negative && !overflow;
  return true;
}

}  // namespace data_etl_engine::detail
