#include "commit_log_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "data_etl_engine/detail/block_scan.hpp"
#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/text.hpp"

namespace data_etl_engine::lakehouse {
namespace {

// The members each record knows, with the JSON type each must have.
enum Member : int {
  UNKNOWN,
  ADD,  // the three actions, in the line's object
  REMOVE,
  COMMIT_INFO,
  PATH,
  SIZE_BYTES,
  MODIFICATION_TIME,
  DATA_CHANGE,
  DELETION_TIMESTAMP,
  VERSION,
  OPERATION,
  TIMESTAMP,
};

unsigned bit(int member) noexcept { return 1U << static_cast<unsigned>(member); }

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

// The high bit of each byte of `word` that ends or escapes a string, or must not stand in one
// as it is: a quote, a backslash, a control character, or the first byte of a multi-byte
// character (which is checked on its own).
std::uint64_t special_string_bytes(std::uint64_t word) noexcept {
  using namespace data_etl_engine::detail;
  return bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20) |
         high_bytes(word);
}

// Whether a number that std::from_chars found out of range for a double is too large rather
// than too small: whether its first significant digit stands at 10^0 or above, counting the
// exponent. `mantissa` holds the digits with the point, if any, after the first `point` of
// them; `exponent` the exponent's sign and digits, or nothing.
bool overflows(std::string_view mantissa, std::size_t point, std::string_view exponent) noexcept {
  const std::size_t significant = mantissa.find_first_not_of("0.");
  if (significant == std::string_view::npos) return false;  // zero is never out of range
  std::int64_t power = significant < point ? static_cast<std::int64_t>(point - significant - 1)
                                           : -static_cast<std::int64_t>(significant - point);
  // The exponent is read only as far as it can change the answer: no text in memory has 10^17
  // digits, so an exponent that large settles it either way.
  const bool negative = !exponent.empty() && exponent.front() == '-';
  if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) {
    exponent.remove_prefix(1);
  }
  std::int64_t magnitude = 0;
  for (std::size_t i = 0; i < exponent.size() && magnitude < 100'000'000'000'000'000; ++i) {
    magnitude = magnitude * 10 + (exponent[i] - '0');
  }
  power += negative ? -magnitude : magnitude;
  return power >= 0;
}

}  // namespace

bool CommitLogReader::read(std::string_view line, LineActions& actions) {
  at_ = line.data();
  end_ = at_ + line.size();
  actions.has_add = actions.has_remove = actions.has_commit_info = false;
  names_.clear();
  name_spans_.clear();
  // A byte-order mark may open the text, as JSON readers accept.
  if (line.size() >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
  skip_white_space();
  if (at_ == end_ || *at_ != '{' || !object(Record::Action, actions)) return false;
  skip_white_space();
  return at_ == end_;
}

// An object of `record`, from its opening brace on.
bool CommitLogReader::object(Record record, LineActions& actions) {
  ++at_;
  const std::size_t first_name = name_spans_.size();
  unsigned seen = 0;
  skip_white_space();
  if (at_ != end_ && *at_ == '}') {
    ++at_;
  } else {
    for (;;) {
      if (at_ == end_ || *at_ != '"') return false;
      std::string_view name;
      if (!string(name)) return false;
      int member = UNKNOWN;
      switch (record) {
        case Record::Action:
          member = name == "add"           ? ADD
                   : name == "remove"      ? REMOVE
                   : name == "commit_info" ? COMMIT_INFO
                                           : UNKNOWN;
          break;
        case Record::Add:
          member = name == "path"                   ? PATH
                   : name == "size_bytes"           ? SIZE_BYTES
                   : name == "modification_time_ms" ? MODIFICATION_TIME
                   : name == "data_change"          ? DATA_CHANGE
                                                    : UNKNOWN;
          break;
        case Record::Remove:
          member = name == "path"                    ? PATH
                   : name == "deletion_timestamp_ms" ? DELETION_TIMESTAMP
                                                     : UNKNOWN;
          break;
        case Record::CommitInfo:
          member = name == "version"        ? VERSION
                   : name == "operation"    ? OPERATION
                   : name == "timestamp_ms" ? TIMESTAMP
                                            : UNKNOWN;
          break;
      }
      if (member == UNKNOWN) {
        // Kept to find a name given twice once the object is read.
        name_spans_.emplace_back(names_.size(), name.size());
        names_ += name;
      } else if ((seen & bit(member)) != 0) {
        return false;  // given twice
      } else {
        seen |= bit(member);
      }
      skip_white_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_white_space();
      if (!member_value(record, member, actions)) return false;
      skip_white_space();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        break;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_white_space();
    }
  }
  if (!names_are_unique(first_name)) return false;
  name_spans_.resize(first_name);
  unsigned required = 0;
  switch (record) {
    case Record::Action:
      break;
    case Record::Add:
      required = bit(PATH) | bit(SIZE_BYTES) | bit(MODIFICATION_TIME) | bit(DATA_CHANGE);
      break;
    case Record::Remove:
      required = bit(PATH) | bit(DELETION_TIMESTAMP);
      break;
    case Record::CommitInfo:
      required = bit(VERSION) | bit(OPERATION) | bit(TIMESTAMP);
      break;
  }
  return (seen & required) == required;
}

bool CommitLogReader::member_value(Record record, int member, LineActions& actions) {
  if (at_ == end_) return false;
  const auto unsigned_into = [this](std::uint64_t& field) {
    bool is_unsigned = false;
    return number(is_unsigned, field) && is_unsigned;
  };
  const auto string_into = [this](std::string& field) {
    std::string_view text;
    if (*at_ != '"' || !string(text)) return false;
    field.assign(text);
    return true;
  };
  switch (member) {
    case ADD:
    case REMOVE:
    case COMMIT_INFO: {
      // null: the action is absent.
      if (*at_ == 'n') return literal("null");
      if (*at_ != '{') return false;
      const Record inner = member == ADD      ? Record::Add
                           : member == REMOVE ? Record::Remove
                                              : Record::CommitInfo;
      (member == ADD      ? actions.has_add
       : member == REMOVE ? actions.has_remove
                          : actions.has_commit_info) = true;
      return object(inner, actions);
    }
    case PATH:
      return string_into(record == Record::Add ? actions.add.path : actions.remove.path);
    case OPERATION:
      return string_into(actions.commit_info.operation);
    case DATA_CHANGE:
      if (*at_ == 't') {
        actions.add.data_change = true;
        return literal("true");
      }
      actions.add.data_change = false;
      return *at_ == 'f' && literal("false");
    case SIZE_BYTES:
      return unsigned_into(actions.add.size_bytes);
    case MODIFICATION_TIME:
      return unsigned_into(actions.add.modification_time_ms);
    case DELETION_TIMESTAMP:
      return unsigned_into(actions.remove.deletion_timestamp_ms);
    case VERSION:
      return unsigned_into(actions.commit_info.version);
    case TIMESTAMP:
      return unsigned_into(actions.commit_info.timestamp_ms);
    default:
      return skip_value();
  }
}

// Any JSON value, checked whole and thrown away. Nesting goes on a stack of the brackets that
// close it, never on the call stack.
bool CommitLogReader::skip_value() {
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
        if (at_ == end_ || *at_ != '"' || !skip_string()) return false;
        skip_white_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_white_space();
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
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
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
      if (brackets_.back() == '}') {
        if (at_ == end_ || *at_ != '"' || !skip_string()) return false;
        skip_white_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_white_space();
      }
      break;
    }
  }
}

// A string from its opening quote on. `text` is a view of the line when the string has no
// escapes, as most have, and of decoded_ otherwise.
bool CommitLogReader::string(std::string_view& text) {
  const char* const first = ++at_;
  bool escaped = false;
  for (;;) {
    // Eight plain bytes at a time; a special one is looked at on its own.
    while (end_ - at_ >= 8) {
      const std::uint64_t special = special_string_bytes(detail::load_word(at_));
      if (special != 0) {
        at_ += std::countr_zero(special) / 8;
        break;
      }
      at_ += 8;
    }
    if (at_ == end_) return false;
    const auto byte = static_cast<std::uint8_t>(*at_);
    if (byte == '"') break;
    if (byte < 0x20) return false;
    if (byte >= 0x80) {
      const std::size_t length =
          data_etl_engine::detail::utf8_character_at(at_, static_cast<std::size_t>(end_ - at_), 0);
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

bool CommitLogReader::skip_string() {
  std::string_view ignored;
  return string(ignored);
}

// A number: unsigned when it is an integer without a sign that fits in 64 bits. Any other
// number is still valid unless it is too large for a double, which strict JSON readers refuse.
bool CommitLogReader::number(bool& is_unsigned, std::uint64_t& value) {
  const char* const first = at_;
  const bool negative = *at_ == '-';
  if (negative) ++at_;
  const char* const digits = at_;
  if (at_ == end_ || !is_digit(*at_)) return false;
  // A leading zero stands alone, as JSON wants.
  if (*at_ == '0') {
    ++at_;
  } else {
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  const auto integer_digits = static_cast<std::size_t>(at_ - digits);
  const std::optional<std::uint64_t> integer_value = parse_uint({digits, integer_digits});
  const bool overflow = !integer_value;
  value = integer_value.value_or(0);
  bool integer = true;
  if (at_ != end_ && *at_ == '.') {
    integer = false;
    ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  const char* const mantissa_end = at_;
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    integer = false;
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  is_unsigned = integer && !negative && !overflow;
  // Only an exponent or more than 308 digits before the point can reach infinity. The
  // conversion is std::from_chars, which, unlike strtod, follows no locale's decimal point.
  const bool has_exponent = mantissa_end != at_;
  if (is_unsigned || (!has_exponent && integer_digits <= 308)) return true;
  double converted = 0.0;
  const auto [end, error] = std::from_chars(first, at_, converted);
  if (end != at_) return false;
  if (error == std::errc::result_out_of_range) {
    const char* const exponent = has_exponent ? mantissa_end + 1 : at_;
    return !overflows({digits, static_cast<std::size_t>(mantissa_end - digits)}, integer_digits,
                      {exponent, static_cast<std::size_t>(at_ - exponent)});
  }
  return error == std::errc{} && !std::isinf(converted);
}

bool CommitLogReader::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - at_) < word.size() ||
      std::memcmp(at_, word.data(), word.size()) != 0) {
    return false;
  }
  at_ += word.size();
  return true;
}

void CommitLogReader::skip_white_space() noexcept {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
}

// Whether the unknown names from `first` on, those of the object just read, are all
// different: sorted once, so an object of many members costs n log n, not n squared.
bool CommitLogReader::names_are_unique(std::size_t first) noexcept {
  const auto begin = name_spans_.begin() + static_cast<std::ptrdiff_t>(first);
  if (name_spans_.end() - begin < 2) return true;
  const auto text = [this](const std::pair<std::size_t, std::size_t>& span) {
    return std::string_view(names_).substr(span.first, span.second);
  };
  std::sort(begin, name_spans_.end(),
            [&text](const auto& a, const auto& b) { return text(a) < text(b); });
  return std::adjacent_find(begin, name_spans_.end(), [&text](const auto& a, const auto& b) {
           return text(a) == text(b);
         }) == name_spans_.end();
}

}  // namespace data_etl_engine::lakehouse
