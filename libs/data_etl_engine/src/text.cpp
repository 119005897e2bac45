/*
 * Trims white space from UTF-8 text, pads text to a width, and turns numbers into text and back.
 * Trimming gives views of the caller's bytes, and both ends share one recogniser of multi-byte
 * spaces. The formatters append to the caller's string, and whole and half values skip the general
 * conversion. The parsers check the syntax of the whole text themselves before std::from_chars
 * reads it, and the column parsers run them over a list, where one bad text refuses the column. No
 * state is kept between calls.
 */
#include "data_etl_engine/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "data_etl_engine/detail/word_bytes.hpp"

namespace data_etl_engine {
namespace {

// Plain char may be signed, and a byte such as 0xC2 would then be negative and match none of the
// constants it is compared with.
std::uint8_t byte_at(std::string_view text, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(text[i]);
}

bool is_continuation(std::uint8_t byte) noexcept { return (byte & 0xC0U) == 0x80U; }

bool is_ascii_space(std::uint8_t byte) noexcept {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

// Length of the multi-byte white-space character that starts at `text[i]`, or 0.
std::size_t wide_space_at(std::string_view text, std::size_t i) noexcept {
  // Needs `i` inside the text: the lead byte is read unchecked, and the bytes after it only once
  // `left` covers them.
  const std::size_t left = text.size() - i;
  const std::uint8_t b0 = byte_at(text, i);
  if (b0 == 0xC2 && left >= 2) {
    const std::uint8_t b1 = byte_at(text, i + 1);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (left < 3) return 0;
  const std::uint8_t b1 = byte_at(text, i + 1);
  const std::uint8_t b2 = byte_at(text, i + 2);
  switch (b0) {
    case 0xE1:  // U+1680
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80) {
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3:  // U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::string_view trim_start(std::string_view text) noexcept {
  if (!text.empty() && detail::is_plain_ascii(text.front())) return text;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t b = byte_at(text, i);
    if (is_ascii_space(b)) {
      ++i;
    } else if (const std::size_t width = b >= 0x80 ? wide_space_at(text, i) : 0; width != 0) {
      i += width;
    } else {
      break;
    }
  }
  return text.substr(i);
}

std::string_view trim(std::string_view text) noexcept {
  if (!text.empty() && detail::is_plain_ascii(text.front()) &&
      detail::is_plain_ascii(text.back())) {
    return text;
  }
  return trim_end(trim_start(text));
}

// Walks backwards, so a multi-byte space is found by trying the places two and three bytes before
// the end. The view is cut at `end` first, so that bytes already trimmed cannot complete a
// character. The width must match exactly: for C2 A0 80 the try at three bytes answers 2, and the
// text stays whole because it ends in a stray byte, not a space.
std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const std::uint8_t b = byte_at(text, end - 1);
    if (is_ascii_space(b)) {
      --end;
    } else if (b >= 0x80 && end >= 2 && wide_space_at(text.substr(0, end), end - 2) == 2) {
      end -= 2;
    } else if (b >= 0x80 && end >= 3 && wide_space_at(text.substr(0, end), end - 3) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  return text.substr(0, end);
}

std::size_t count_code_points(std::string_view text) noexcept {
  // Counts continuation bytes (10xxxxxx) eight at a time and subtracts them from the length.
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // The shift brings bit 6 of each byte under its bit 7, so a top bit survives only where the
    // byte starts with 10: 0x80 keeps it, 0xC3 loses it. The bit that crosses into the next byte
    // lands at its bottom, away from the top bit.
    const std::uint64_t word = detail::load_word(text.data() + i);
    continuations +=
        static_cast<std::size_t>(detail::count_bits(detail::high_bytes(word & ~(word << 1))));
  }
  for (; i < text.size(); ++i) {
    if (is_continuation(byte_at(text, i))) ++continuations;
  }
  return text.size() - continuations;
}

// The width is in code points, not bytes: "né" is three bytes but two code points, so a width of 5
// needs 3 spaces. The comparison keeps the unsigned subtraction from wrapping when the text is
// already wider.
std::size_t padding_to(std::string_view text, std::size_t width) noexcept {
  const std::size_t used = count_code_points(text);
  return used < width ? width - used : 0;
}

// Text wider than `width` is written whole, not cut. `text` must not view `out`: growing `out` may
// move the bytes before they are read again.
void append_left_aligned(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  out.append(padding_to(text, width), ' ');
}

void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
  out.append(padding_to(text, width), ' ');
  out += text;
}

void append_fixed(std::string& out, double value, int decimals) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fast path: whole and half values below 2^53 (every spreadsheet revenue, most sums) are
  // exact in binary, so their digits are those of the integer part and ".5" or ".0".
  // The sign is written as the general path writes it, minus zero included.
  if (const double twice = std::abs(value) * 2.0; decimals > 0 && twice < 0x1p54) {
    // Doubling is exact, so a whole `twice` means a whole or half value. For -2.5 with 2 decimals,
    // `halves` is 5: the sign, then 5 / 2 = 2, then ".5" as 5 is odd, then one zero, giving
    // "-2.50". Zero decimals go the general way, since a half must then be rounded.
    if (twice == std::trunc(twice)) {
      const auto halves = static_cast<std::uint64_t>(twice);
      if (std::signbit(value)) out += '-';
      append_uint(out, halves / 2);
      out += halves % 2 == 0 ? ".0" : ".5";
      out.append(static_cast<std::size_t>(decimals - 1), '0');
      return;
    }
  }
  // The largest finite double has 309 integer digits; the rest is room for the decimals.
  std::array<char, 309 + 2 + 64> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
  if (error == std::errc{}) {
    out.append(buffer.data(), end);
  } else {
    // Only reachable with more decimals than the buffer holds; fall back to a heap buffer.
    std::string wide(static_cast<std::size_t>(decimals) + 320, '\0');
    // The size covers 309 integer digits, a sign, a point and all the decimals, so this call's
    // error needs no check.
    const auto result = std::to_chars(wide.data(), wide.data() + wide.size(), value,
                                      std::chars_format::fixed, decimals);
    out.append(wide.data(), result.ptr);
  }
}

std::string format_fixed(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// How far from the decimal point the first significant digit of a float64's text stands: above
// zero for a number of at least 1, below it for one under 1. Only its sign matters, to tell an
// overflow from an underflow, so the exponent's value is clamped.
std::int64_t magnitude_of(std::string_view text, std::size_t at) noexcept {
  std::int64_t magnitude = 0;
  bool significant = false;
  bool fraction = false;
  // Digits before the point count up from the first significant one, and zeros after the point
  // count down until it is met: "123.4" gives 3 and "0.001" gives -2. An exponent is then added,
  // so "123.4e5" gives 8.
  for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
    const char c = text[at];
    if (c == '.') {
      fraction = true;
    } else if (!significant && c == '0') {
      if (fraction) --magnitude;
    } else if (!significant) {
      significant = true;
      if (!fraction) magnitude = 1;
    } else if (!fraction) {
      ++magnitude;
    }
  }
  if (at == text.size()) return magnitude;
  // Reads past the 'e' without a bounds check, relying on parse_float64 having found a digit in
  // the exponent.
  ++at;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  std::int64_t exponent = 0;
  for (; at < text.size() && exponent < 1'000'000'000; ++at)
    exponent = exponent * 10 + (text[at] - '0');
  return negative ? magnitude - exponent : magnitude + exponent;
}

// An empty text becomes a null row, with a placeholder value so that values and validity stay the
// same length. A text that is not empty and does not parse discards the whole column.
template <typename T, typename Parse>
std::optional<NumberColumn<T>> parse_column(const TextList& texts, Parse parse) {
  NumberColumn<T> column;
  column.values.reserve(texts.size());
  column.validity.reserve(texts.size());
  for (const std::string_view text : texts) {
    if (text.empty()) {
      column.values.push_back(T{});
      column.validity.push_back(false);
      continue;
    }
    const std::optional<T> value = parse(text);
    if (!value) return std::nullopt;
    column.values.push_back(*value);
    column.validity.push_back(true);
  }
  return column;
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) noexcept {
  const bool signed_ = text.starts_with('+') || text.starts_with('-');
  const std::string_view digits = text.substr(signed_ ? 1 : 0);
  // Checking the digits here refuses "+-5", which std::from_chars would read as -5 once the plus
  // is skipped.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // std::from_chars reads a minus sign, but no plus.
  const char* const first = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* const end = text.data() + text.size();
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(first, end, value);
  // A value outside the int64 range is refused, not clamped. The minus sign is read with the
  // digits, so the lowest int64 still parses.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<double> parse_float64(std::string_view text) noexcept {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  const std::size_t number = at;
  std::size_t digits = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) ++digits;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && is_digit(text[at]); ++at) ++digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." does not. Words such
  // as "inf" and "nan", which std::from_chars would accept, stop here too.
  if (digits == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const std::size_t exponent = at;
    for (; at < text.size() && is_digit(text[at]); ++at) {
    }
    if (at == exponent) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The syntax is checked; std::from_chars reads the rest, with its minus sign but no plus.
  const char* const first = text.data() + (negative ? 0 : number);
  double value = 0.0;
  const auto [stop, error] =
      std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
  // Out of range is not a failure here: std::from_chars leaves `value` unchanged, so the result is
  // chosen by magnitude. "1e400" gives 401 and becomes infinity; "-1e-400" gives -399 and becomes
  // minus zero.
  if (error == std::errc::result_out_of_range) {
    const double far = magnitude_of(text, number) > 0 ? HUGE_VAL : 0.0;
    return negative ? -far : far;
  }
  if (error != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// One integer out of range refuses the column, whereas in a float64 column such a number becomes
// an infinity or a zero and the rest is kept.
std::optional<NumberColumn<std::int64_t>> parse_int64_column(const TextList& texts) {
  return parse_column<std::int64_t>(texts, parse_int64);
}

std::optional<NumberColumn<double>> parse_float64_column(const TextList& texts) {
  return parse_column<double>(texts, parse_float64);
}

std::string format_uint(std::uint64_t value) {
  std::string out;
  append_uint(out, value);
  return out;
}

void append_uint(std::string& out, std::uint64_t value) {
  // The largest uint64, 18446744073709551615, has 20 digits, so the conversion always fits and its
  // error is not looked at.
  std::array<char, 20> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace data_etl_engine
