// A strict reader of JSON text that knows no schema, in two stages. On reset the scan kernels
// mark, block by block, every byte at which a string cannot simply go on: a quote, a backslash,
// a byte at or above 0x80 and a byte at or below 0x20 (space among them). The caller then walks
// the text token by token (strings with their escapes and UTF-8 checked, numbers, literals,
// white space), and a string without escapes costs a look at those marks, not a loop over its
// bytes. Any value can be skipped whole, checked but thrown away. Nesting of skipped values is
// a stack of brackets, never the call stack, so no input can run it out of stack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/word_bytes.hpp"
#include "detail/block_scan.hpp"

namespace data_etl_engine::detail {

class JsonTokenizer {
 public:
  // Starts on `text`, which must outlive the reading.
  void reset(std::string_view text);
  // Starts on `text` as reset does, but marks it only once a string is first read through the
  // tokenizer: a caller that reads most of a text itself, with plain_string_end, then never
  // marks the parts it reads so.
  void reset_unmarked(std::string_view text) noexcept {
    begin_ = at_ = text.data();
    end_ = readable_end_ = at_ + text.size();
    marked_ = false;
  }
  // Reads on `part` of the text given to reset alone, as if it were the whole text: the marks of
  // a text of many lines then serve each of its lines. The part must lie inside the text and
  // end where the text does or at a byte that stops a string (a line feed or a carriage return
  // does), so that no string runs on past it.
  void restrict_to(std::string_view part) noexcept {
    at_ = part.data();
    end_ = at_ + part.size();
  }

  [[nodiscard]] bool at_end() const noexcept { return at_ == end_; }
  // Where the reading stands: the byte after the last token read, so that a caller can keep a
  // value's text exactly as written.
  [[nodiscard]] const char* position() const noexcept { return at_; }
  // Goes back or on to `at`, a place of the part being read.
  void seek(const char* at) noexcept { at_ = at; }
  // The next byte; only when not at_end().
  [[nodiscard]] char peek() const noexcept { return *at_; }
  // Steps over `c` when it comes next.
  [[nodiscard]] bool consume(char c) noexcept {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // Steps over `bytes` when they come next. Inline, so that a literal's compare is a few
  // instructions rather than a call.
  [[nodiscard]] bool consume(std::string_view bytes) noexcept {
    if (static_cast<std::size_t>(end_ - at_) < bytes.size() ||
        !same_bytes(at_, bytes.data(), bytes.size())) {
      return false;
    }
    at_ += bytes.size();
    return true;
  }
  // JSON's white space: space, tab, line feed and carriage return (never Unicode's). Compact
  // text has none: one compare turns away every byte above the space.
  static bool is_white_space(char c) noexcept {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  }
  // Steps over JSON's white space.
  void skip_white_space() noexcept {
    while (at_ != end_ && is_white_space(*at_)) ++at_;
  }

  // A string, which must come next. `text` views the input when the string has no escapes, as
  // most have, and the tokenizer's own decoded copy otherwise, which the next string replaces.
  // Inline for the usual string, whose first mark is its closing quote: one look at the marks.
  [[nodiscard]] bool string(std::string_view& text) {
    if (at_ != end_ && *at_ == '"') {
      const char* const stop = next_stop(at_ + 1);
      if (stop != end_ && *stop == '"') {
        text = std::string_view(at_ + 1, static_cast<std::size_t>(stop - at_ - 1));
        at_ = stop + 1;
        return true;
      }
    }
    return any_string(text);
  }
  [[nodiscard]] bool skip_string();
  // Whether `text`, as string() gave it, views the input rather than the decoded copy.
  [[nodiscard]] bool views_input(std::string_view text) const noexcept {
    return !std::less<>()(text.data(), begin_) && !std::less<>()(end_, text.data() + text.size());
  }
  // A member's name, which must come next, then its colon, with the white space around it:
  // the tokenizer stops at the member's value.
  [[nodiscard]] bool name(std::string_view& text);
  // A number, which must come next: `is_unsigned` when it is an integer without a sign that fits in
  // 64 bits, with its `value`. Any other number the grammar allows is valid too, however large,
  // small or long.
  [[nodiscard]] bool number(bool& is_unsigned, std::uint64_t& value) {
    if (short_unsigned(value)) {
      is_unsigned = true;
      return true;
    }
    return any_number(is_unsigned, value);
  }
  // Any value, checked whole and thrown away.
  [[nodiscard]] bool skip_value();

 private:
  [[nodiscard]] bool any_string(std::string_view& text);
  [[nodiscard]] bool any_number(bool& is_unsigned, std::uint64_t& value);

  // Most numbers are unsigned integers of at most 15 digits with 16 bytes of text left (of the
  // whole text: its digits end before the end of a part, which is no digit): two
  // words say where the digits end, and they are taken at once, with no loop and no overflow
  // to check. False, having read nothing, for anything else (a sign, a leading zero, a
  // fraction, an exponent, more digits, the end of the text near), which any_number reads.
  // Counts of digits differ from number to number, so nothing here branches on the count.
  bool short_unsigned(std::uint64_t& value) noexcept {
    const char* after = nullptr;
    if (!short_unsigned_at(at_, readable_end_, value, after)) return false;
    at_ = after;
    return true;
  }

 public:
  // Where the number at `from` ends, for a caller that keeps its own place and throws the number
  // away: short_unsigned's check of it, up to seven digits, with no value worked out. Null for
  // any other number, or when fewer than 16 bytes may be read from `from` up to `readable_end`.
  // PADDED: 16 bytes may be read from `from`, whatever `readable_end` says.
  template <bool PADDED = false>
  static const char* short_unsigned_end(const char* from, const char* readable_end) noexcept {
    if (!PADDED && readable_end - from < 16) return nullptr;
    const std::uint64_t low = load_word(from);
    const auto in_low = static_cast<std::size_t>(std::countr_zero(non_digits(low))) / 8;
    return in_low < 8 && is_whole_short(low, in_low) ? from + in_low : nullptr;
  }

  // Whether the first `count` (below 8) bytes of `low`, its digits, are a whole unsigned integer
  // of JSON: at least one, no leading zero, and neither a fraction nor an exponent after them.
  // The first digit and the byte after them are in the word already.
  static bool is_whole_short(std::uint64_t low, std::size_t count) noexcept {
    const auto next = static_cast<char>(low >> (8 * count));
    return count != 0 && (count == 1 || static_cast<char>(low) != '0') && next != '.' &&
           next != 'e' && next != 'E';
  }

  // short_unsigned for a caller that keeps its own place: the number at `from`, whose text may
  // be read up to `readable_end`, with `after` where it ends.
  template <bool PADDED = false>
  static bool short_unsigned_at(const char* from, const char* readable_end, std::uint64_t& value,
                                const char*& after) noexcept {
    if (!PADDED && readable_end - from < 16) return false;
    const std::uint64_t low = load_word(from);
    // countr_zero of no stop is 64: eight digits.
    const auto in_low = static_cast<std::size_t>(std::countr_zero(non_digits(low))) / 8;
    if (in_low < 8) {
      // At most seven digits, the commonest by far: one word's digits are read.
      if (!is_whole_short(low, in_low)) return false;
      value = value_of_eight_digits(digits_to_top(low, in_low));
      after = from + in_low;
      return true;
    }
    const std::uint64_t high = load_word(from + 8);
    const auto in_high = static_cast<std::size_t>(std::countr_zero(non_digits(high))) / 8;
    const std::size_t count = in_low + (in_low == 8 ? in_high : 0);
    if (count == 0 || count == 16 || (count > 1 && *from == '0')) return false;
    const char next = from[count];
    if (next == '.' || next == 'e' || next == 'E') return false;
    const std::size_t later = count - in_low;  // the digits in the second word
    value = value_of_eight_digits(digits_to_top(low, in_low)) * POWERS_OF_TEN[later] +
            value_of_eight_digits(digits_to_top(high, later));
    after = from + count;
    return true;
  }

  // The end of the text given to reset, up to which a number's bytes may be read.
  [[nodiscard]] const char* readable_end() const noexcept { return readable_end_; }

  // The first byte from `p` on up to `readable_end` at which a plain string stops: a quote, a
  // backslash, a control byte or a byte above ASCII; `readable_end` when there is none. For a
  // caller that reads a string itself, without the marks: sixteen bytes at a time where they
  // may be read. PADDED: a byte that stops the string comes at least 16 bytes before
  // `readable_end`, so no place is checked against it.
  template <bool PADDED = false>
  static const char* plain_string_end(const char* p, const char* readable_end) noexcept {
#if defined(__SSE2__)
    for (; PADDED || readable_end - p >= 16; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
      const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
      // A byte above ASCII has its own top bit set.
      const auto stops = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(quote, backslash), _mm_or_si128(control, bytes))));
      if (stops != 0) return p + std::countr_zero(stops);
    }
#endif
    for (; p < readable_end; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) return p;
    }
    return readable_end;
  }

 private:
  // Marks the text given to reset or reset_unmarked.
  void mark();

  // The first byte from `p` on that a string cannot simply go on over, or end_.
  const char* next_stop(const char* p) noexcept {
    if (!marked_) [[unlikely]]
      mark();
    if (p >= end_) return end_;
    const auto offset = static_cast<std::size_t>(p - begin_);
    std::size_t block = offset / BLOCK;
    std::uint64_t stops = stops_[block] & (~std::uint64_t{0} << (offset % BLOCK));
    while (stops == 0) {
      if (++block == stops_.size()) return end_;
      stops = stops_[block];
    }
    return begin_ + block * BLOCK + static_cast<std::size_t>(std::countr_zero(stops));
  }

 private:
  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const char* readable_end_ = nullptr;  // the end of the text given to reset
  std::string decoded_;                 // a string with escapes, as read last
  const char* decoded_end_ = nullptr;   // where the text after the last escape begins
  std::vector<char> brackets_;          // the closing brackets of the values being skipped
  std::vector<std::uint64_t> stops_;    // per block of 64 bytes from begin_, its stopping bytes
  bool marked_ = false;                 // whether stops_ are the marks of the text
  // The kernel that marks them, chosen once for the tokenizer's life rather than once per text.
  MarkStringStops mark_stops_ = active_string_stops();
};

}  // namespace data_etl_engine::detail
