#include "data_etl_engine/ingest/ndjson_streamer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/byte_search.hpp"
#include "detail/text_list_writer.hpp"

namespace data_etl_engine::ingest {
namespace {

// Unicode white space after the colon, the rare case: skipped up to the end of the line, which
// is looked for only now. Null when nothing is left on the line.
__attribute__((noinline)) const char* skip_unicode_white_space(std::string_view text,
                                                               const char* p) noexcept {
  const auto from = static_cast<std::size_t>(p - text.data());
  const std::size_t line_feed = text.find('\n', from);
  const std::size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed;
  const std::string_view rest = data_etl_engine::trim_start(line_between(text, from, line_end));
  return rest.empty() ? nullptr : rest.data();
}

// The value after a confirmed `"key"` ending at `at`: the next colon, white space, then a quoted
// string. None of them crosses a line feed.
__attribute__((always_inline)) inline bool value_after(std::string_view text, std::size_t at,
                                                       detail::ScanKernel kernel,
                                                       std::string_view& value) noexcept {
  const char* const data = text.data();
  const char* const end = data + text.size();
  const char* p = data + at;
  while (p < end && *p != ':') {
    if (*p == '\n') return false;
    ++p;
  }
  if (p == end) return false;
  ++p;
  if (p < end && !detail::is_plain_ascii(*p)) {
    p = skip_unicode_white_space(text, p);
    if (p == nullptr) return false;
  }
  if (p == end || *p != '"') return false;
  const char* const first = p + 1;
  const detail::QuoteOrLineFeed stop = detail::find_quote_or_line_feed(first, end, kernel);
  if (!stop.quote) return false;
  value = std::string_view(first, static_cast<std::size_t>(stop.at - first));
  return true;
}

// Keys up to this long are confirmed by comparing the whole pattern at each candidate: a
// bounded cost per candidate, so the pass stays linear. Longer ones go through LongPattern.
constexpr std::size_t LONG_KEY = 64;

// Confirms candidates of a long pattern, which come in increasing order, without comparing any
// byte of the text twice: what the last comparison matched is remembered, and the pattern's
// prefix table says which later candidates that match leaves possible and how much of them is
// already compared, as in Knuth, Morris and Pratt's search. So the whole pass stays linear in
// the text, whatever the key and the text, where comparing each candidate afresh would cost
// the text's length times the key's.
class LongPattern {
 public:
  explicit LongPattern(std::string_view pattern) : pattern_(pattern), border_(pattern.size() + 1) {
    // border_[j]: the length of the longest proper prefix of pattern[0, j) that also ends it.
    for (std::size_t j = 2; j <= pattern.size(); ++j) {
      std::size_t border = border_[j - 1];
      while (border != 0 && pattern[border] != pattern[j - 1]) border = border_[border];
      border_[j] = pattern[border] == pattern[j - 1] ? border + 1 : 0;
    }
  }

  // Whether the pattern stands at `at` in `text`.
  bool at(std::string_view text, std::size_t at) noexcept {
    if (at >= compared_) {
      compared_ = at;
      matched_ = 0;
    } else {
      // The starts still possible after the last comparison are where its borders begin.
      while (compared_ - matched_ < at) matched_ = border_[matched_];
      if (compared_ - matched_ != at) return false;
    }
    const std::size_t wanted = pattern_.size() - matched_;
    const std::size_t same = common_prefix(text.data() + compared_, pattern_.data() + matched_,
                                           std::min(wanted, text.size() - compared_));
    compared_ += same;
    matched_ += same;
    return same == wanted;
  }

 private:
  static std::size_t common_prefix(const char* a, const char* b, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      if (const std::uint64_t differ = detail::load_word(a + i) ^ detail::load_word(b + i)) {
        return i + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
      }
    }
    while (i < size && a[i] == b[i]) ++i;
    return i;
  }

  std::string_view pattern_;
  std::vector<std::size_t> border_;
  std::size_t compared_ = 0;  // the text before this has been compared
  std::size_t matched_ = 0;   // text[compared_ - matched_, compared_) is a prefix of the pattern
};

// A pattern compared at a candidate with its first and last word kept in registers: two loads
// and compares for up to 16 bytes, where a pattern read from memory would cost two more loads
// per candidate. Up to LONG_KEY + 2 bytes, longer patterns go on a word at a time with an exit
// at the first word that differs, the last word first: it holds the closing quote, which the
// filter did not look at, so a near miss that runs on past the key is turned away at once.
// Beyond that, the last word alone turns such near misses away before LongPattern's search.
class ShortPattern {
 public:
  explicit ShortPattern(std::string_view pattern) noexcept : pattern_(pattern) {
    if (pattern.size() >= 8) {
      head_ = detail::load_word(pattern.data());
      tail_ = detail::load_word(pattern.data() + pattern.size() - 8);
      tail_at_ = pattern.size() - 8;
    } else {
      // Below a word the head compare covers it all: the tail compares a word with itself.
      std::memcpy(&head_, pattern.data(), pattern.size());
      head_mask_ = ~std::uint64_t{0} >> (64 - 8 * pattern.size());
      tail_mask_ = 0;
    }
  }

  // Whether the last word of a pattern of 8 bytes or more stands where it would if the pattern
  // stood at `at`; the text has at least the pattern's size from there.
  __attribute__((always_inline)) bool ends_at(std::string_view text,
                                              std::size_t at) const noexcept {
    return detail::load_word(text.data() + at + tail_at_) == tail_;
  }

  // Whether the pattern stands at `at`; the text has at least the pattern's size from there.
  __attribute__((always_inline)) bool at(std::string_view text, std::size_t at) const noexcept {
    const char* const p = text.data() + at;
    if (text.size() - at < 8) [[unlikely]] {
      return detail::same_bytes(p, pattern_.data(), pattern_.size());
    }
    if ((((detail::load_word(p) ^ head_) & head_mask_) |
         ((detail::load_word(p + tail_at_) ^ tail_) & tail_mask_)) != 0) {
      return false;
    }
    for (std::size_t i = 8; i + 8 < pattern_.size(); i += 8) {
      if (detail::load_word(p + i) != detail::load_word(pattern_.data() + i)) return false;
    }
    return true;
  }

 private:
  std::string_view pattern_;
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t head_mask_ = ~std::uint64_t{0};
  std::uint64_t tail_mask_ = ~std::uint64_t{0};
  std::size_t tail_at_ = 0;
};

// Whether the line that begins at `begin` holds something besides white space; the rare lines
// that do not begin with a printable ASCII character come here.
__attribute__((noinline)) bool holds_something(std::string_view text, std::size_t begin) noexcept {
  const std::size_t line_feed = text.find('\n', begin);
  const std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
  return !data_etl_engine::trim(line_between(text, begin, end)).empty();
}

// One pass over the masks of line feeds, of the low and high bytes, and of two bytes of the
// pattern `"key"`. Lines are counted a block at a time from where they begin: one that begins
// with a printable ASCII character is not blank, and only the others are looked at one by one.
// A place where the pattern's two bytes stand at the right distance is a candidate, confirmed by
// comparing the pattern, and the first confirmed one on each line gives the line's value; no
// candidate before the line's end is looked at after it. The same pass validates UTF-8. False
// when the text is not UTF-8. Inlined whole into each of the two below, which compile it for the
// x86-64 baseline and for processors with AVX2.
__attribute__((always_inline)) inline bool extract_in(std::string_view text, std::string_view key,
                                                      NdjsonExtract& result) {
  const char* const data = text.data();
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';
  // A candidate has the opening quote and, just after it, the key's first byte (the closing
  // quote for an empty key): two bytes next to each other filter any key, where the key's own
  // bytes alone would let a text full of them make every place a candidate.
  constexpr std::size_t LINE_FEED = 0, QUOTE = 1, FIRST = 2;
  // The pattern never spans a line feed, so a key holding one is found nowhere.
  const bool searchable = pattern.find('\n') == std::string_view::npos;
  std::optional<LongPattern> long_pattern;
  if (key.size() > LONG_KEY) long_pattern.emplace(pattern);
  const ShortPattern short_pattern(pattern);

  std::uint64_t lines = 0;
  std::uint64_t line_carry = 1;  // the text's first byte begins a line
  bool in_value_line = false;    // whether the line of the last value goes on past the last block
  // Room for a value of up to 8 bytes per 32 bytes of text: the list then rarely grows (a copy
  // of all it holds), and room that is never written is never touched.
  detail::TextListWriter values(text.size() / 32 + 1, text.size() / 4);
  detail::TextListAppender cursor = values.cursor();
  const char* const text_end = data + text.size();
  const detail::ScanKernel kernel = detail::active_kernel();

  // Whether the candidate at `at`, in the block at `offset` with `masks`, is the pattern; if so,
  // its value is taken.
  const auto confirm = [&](std::size_t at, std::size_t offset, const std::uint64_t* masks,
                           const std::uint64_t* next) __attribute__((always_inline)) {
    if (text.size() - at < pattern.size()) return false;
    if (long_pattern ? !short_pattern.ends_at(text, at) || !long_pattern->at(text, at)
                     : !short_pattern.at(text, at)) {
      return false;
    }
    // Nearly always the colon and the value's quote follow the key at once, and the value ends
    // within this block or the next: the masks of their quotes and line feeds say where.
    const std::size_t colon = at + pattern.size();
    const std::size_t first = colon + 2;  // the value's first byte, past `:"`
    std::string_view value;
    bool found = false;
    if (first - offset < 2 * detail::BLOCK && text.size() - colon >= 2 && data[colon] == ':' &&
        data[colon + 1] == '"') {
      // From the value's first byte on; it is never the block's first, which the key's quote
      // stands before.
      const std::size_t from = first - offset;
      const std::uint64_t here = masks[QUOTE] | masks[LINE_FEED];
      const std::uint64_t after = next[QUOTE] | next[LINE_FEED];
      const std::uint64_t stops = from < detail::BLOCK
                                      ? here >> from | after << (detail::BLOCK - from)
                                      : after >> (from - detail::BLOCK);
      if (stops != 0) {
        const std::size_t stop = first + static_cast<std::size_t>(std::countr_zero(stops));
        found = data[stop] == '"';
        value = std::string_view(data + first, stop - first);
      } else {
        found = value_after(text, colon, kernel, value);
      }
    } else {
      found = value_after(text, colon, kernel, value);
    }
    if (found) {
      if (cursor.fits(value.size())) [[likely]] {
        cursor.put(value, text_end);
      } else {
        cursor = values.put_slow(cursor, value, text_end);
      }
    }
    return true;
  };

  // The bits of a block's mask and the next block's moved down by `by` (1 to 63): candidates in a
  // block need the masks of the next one, since the pattern may run into it, so each block is
  // handled when its successor has been classified.
  const auto ahead =
      [](std::uint64_t mask, std::uint64_t next, std::size_t by) __attribute__((always_inline)) {
    return mask >> by | next << (64 - by);
  };
  // `inside` has a bit for each byte of the block that is in the text.
  const auto handle = [&](std::size_t offset, const std::uint64_t* masks, const std::uint64_t* next,
                          std::uint64_t inside) __attribute__((always_inline)) {
    const std::uint64_t line_feeds = masks[LINE_FEED];
    const std::uint64_t begins = (line_feeds << 1 | line_carry) & inside;
    line_carry = line_feeds >> 63;
    const std::uint64_t printable = ~(masks[detail::HIGH] | masks[detail::LOW]);
    lines += detail::count_bits(begins & printable);
    // An empty line (one that begins at its own line feed) is blank without a look.
    for (std::uint64_t others = begins & ~printable & ~line_feeds; others != 0;
         others &= others - 1) {
      if (holds_something(text, offset + static_cast<std::size_t>(std::countr_zero(others)))) {
        ++lines;
      }
    }
    if (!searchable) return;
    // After a value, the candidates up to the end of its line are dropped: those below the
    // line's first line feed in this block, or every one of the block when it has none, and then
    // the line goes on into the next block. Masks, not positions, so that no count of trailing
    // zeros of a mask that may be empty (a branch either way) is needed.
    std::uint64_t starts = masks[QUOTE] & ahead(masks[FIRST], next[FIRST], 1);
    const std::uint64_t first_line_feed = line_feeds & (std::uint64_t{0} - line_feeds);
    const std::uint64_t from_first_line_feed = ~(first_line_feed - 1);  // none when it is 0
    const std::uint64_t all_unless_in_value_line = std::uint64_t{0} - std::uint64_t{!in_value_line};
    starts &= from_first_line_feed | all_unless_in_value_line;
    in_value_line = in_value_line && line_feeds == 0;
    while (starts != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      if (!confirm(offset + bit, offset, masks, next)) continue;
      // The line feeds after the candidate (none after the last bit: 2 << 63 wraps to 0), and
      // the first of them.
      const std::uint64_t later = line_feeds & ~((std::uint64_t{2} << bit) - 1);
      const std::uint64_t line_end = later & (std::uint64_t{0} - later);
      starts &= ~(line_end - 1);
      in_value_line = line_end == 0;
    }
  };

  detail::Utf8Checker utf8;
  const detail::Probe probe({'\n', '"', static_cast<std::uint8_t>(pattern[1])}, true);
  std::size_t previous_offset = 0;
  std::uint64_t previous[detail::MASKS_PER_BLOCK] = {};
  bool any = false;
  const bool valid = detail::scan_blocks(
      text,
      probe, [&](std::size_t offset, const std::uint64_t* masks) __attribute__((always_inline)) {
        if (!utf8.check(data, text.size(), offset, masks[detail::HIGH])) return false;
        if (any) handle(previous_offset, previous, masks, ~std::uint64_t{0});
        previous_offset = offset;
        std::memcpy(previous, masks, sizeof previous);
        any = true;
        return true;
      });
  if (!valid) return false;
  if (any) {
    constexpr std::uint64_t NONE[detail::MASKS_PER_BLOCK] = {};
    const std::size_t rest = text.size() - previous_offset;
    handle(previous_offset, previous, NONE,
           rest >= detail::BLOCK ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1);
  }
  result.total_lines = lines;
  result.matched_values = values.finish(cursor);
  return true;
}

bool extract(std::string_view text, std::string_view key, NdjsonExtract& result) {
  return extract_in(text, key, result);
}

#if defined(__x86_64__) || defined(_M_X64)
// The same loop for the processors the AVX2 kernel runs on, which all have BMI1, BMI2, POPCNT
// and LZCNT too: a mask's lowest bit is cleared, counted or shifted by a variable in one
// instruction each where the baseline takes two or three, and the loop is mostly such steps.
// Only what is inlined here is compiled so; anything it calls is the baseline's.
__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"))) bool extract_wide(std::string_view text,
                                                                        std::string_view key,
                                                                        NdjsonExtract& result) {
  return extract_in(text, key, result);
}
#endif

// The loop compiled for the kernel in use.
bool extract_for_kernel(std::string_view text, std::string_view key, NdjsonExtract& result) {
#if defined(__x86_64__) || defined(_M_X64)
  const ScanKernel kernel = active_kernel();
  if (kernel == ScanKernel::Avx2 || kernel == ScanKernel::Avx512) {
    return extract_wide(text, key, result);
  }
#endif
  return extract(text, key, result);
}

}  // namespace

NdjsonExtract extract_key_values(std::string_view data, std::string_view key) {
  NdjsonExtract result;
  result.target_keys.emplace_back(key);
  if (!extract_for_kernel(data, key, result)) {
    // Text that is not UTF-8 counts as empty, whatever was found before the fault.
    result = NdjsonExtract{};
    result.target_keys.emplace_back(key);
    return result;
  }
  result.matched_count = result.matched_values.size();
  return result;
}

}  // namespace data_etl_engine::ingest
