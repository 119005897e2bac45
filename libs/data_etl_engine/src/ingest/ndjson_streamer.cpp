#include "data_etl_engine/ingest/ndjson_streamer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/byte_search.hpp"
#include "detail/text_list_writer.hpp"

namespace data_etl_engine::ingest {
namespace {

// White space after the colon, the rare case: skipped up to the end of the line, which is
// looked for only now. Null when nothing is left on the line.
__attribute__((noinline)) const char* skip_white_space(std::string_view text,
                                                       std::size_t line_begin,
                                                       const char* p) noexcept {
  const auto from = static_cast<std::size_t>(p - text.data());
  const std::size_t line_feed = text.find('\n', from);
  const std::size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed;
  const std::string_view rest = data_etl_engine::trim_start(
      line_between(text, line_begin, line_end).substr(from - line_begin));
  return rest.empty() ? nullptr : rest.data();
}

// The value after a confirmed `"key"` ending at `at`, on the line that begins at `line_begin`:
// the next colon, white space, then a quoted string. None of them crosses a line feed.
__attribute__((always_inline)) inline bool value_after(std::string_view text,
                                                       std::size_t line_begin, std::size_t at,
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
    p = skip_white_space(text, line_begin, p);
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

// Whether `size` bytes at `a` and `b` are the same. Up to two words are compared at once, with
// no branch between them; longer texts a word at a time with an exit at the first word that
// differs, the last word first: it holds the closing quote, which the filter did not look at,
// so a near miss that runs on past the key is turned away at once.
__attribute__((always_inline)) inline bool same_key_bytes(const char* a, const char* b,
                                                          std::size_t size) noexcept {
  if (size <= 16) return detail::same_bytes(a, b, size);
  if (detail::load_word(a + size - 8) != detail::load_word(b + size - 8)) return false;
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (detail::load_word(a + i) != detail::load_word(b + i)) return false;
  }
  return true;
}

__attribute__((noinline)) bool is_blank(std::string_view line) noexcept {
  return data_etl_engine::trim(line).empty();
}

// One pass over the masks of line feeds and of two bytes of the pattern `"key"`: a place where
// both bytes stand at the right distance is a candidate, confirmed by comparing the pattern, and
// the first confirmed one on each line gives the line's value. The same pass validates UTF-8 and
// counts the lines that are not blank. False when the text is not UTF-8.
bool extract(std::string_view text, std::string_view key, NdjsonExtract& result) {
  const char* const data = text.data();
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';
  // A candidate has the opening quote and, just after it, the key's first byte (the closing
  // quote for an empty key): two bytes next to each other filter any key, where the key's own
  // bytes alone would let a text full of them make every place a candidate.
  constexpr std::size_t QUOTE = 1, FIRST = 2;
  // The pattern never spans a line feed, so a key holding one is found nowhere.
  const bool searchable = key.find('\n') == std::string_view::npos;
  std::optional<LongPattern> long_pattern;
  if (key.size() > LONG_KEY) long_pattern.emplace(pattern);

  std::size_t line_begin = 0;
  bool found = false;  // whether the current line has given its value
  std::uint64_t lines = 0;
  // Room for a value of up to 8 bytes per 32 bytes of text: the list then rarely grows (a copy
  // of all it holds), and room that is never written is never touched.
  detail::TextListWriter values(text.size() / 32 + 1, text.size() / 4);
  detail::TextListCursor cursor = values.cursor();
  const char* const text_end = data + text.size();
  const detail::ScanKernel kernel = detail::active_kernel();

  const auto line_end = [&](std::size_t at) __attribute__((always_inline)) {
    // Most lines begin with a brace, which settles it.
    if (at > line_begin && (detail::is_plain_ascii(data[line_begin]) ||
                            !is_blank(line_between(text, line_begin, at)))) {
      ++lines;
    }
    line_begin = at + 1;
    found = false;
  };

  const auto candidate = [&](std::size_t at) __attribute__((always_inline)) {
    if (found || text.size() - at < pattern.size()) return;
    if (long_pattern ? !long_pattern->at(text, at)
                     : !same_key_bytes(data + at, pattern.data(), pattern.size())) {
      return;
    }
    found = true;
    std::string_view value;
    if (value_after(text, line_begin, at + pattern.size(), kernel, value)) {
      if (cursor.fits(value.size())) [[likely]] {
        cursor.put(value, text_end);
      } else {
        cursor = values.put_slow(cursor, value, text_end);
      }
    }
  };

  // The bits of a block's mask and the next block's moved down by `by` (1 to 63): candidates in a
  // block need the masks of the next one, since the pattern may run into it, so each block is
  // handled when its successor has been classified.
  const auto ahead =
      [](std::uint64_t mask, std::uint64_t next, std::size_t by) __attribute__((always_inline)) {
    return mask >> by | next << (64 - by);
  };
  const auto handle = [&](std::size_t offset, const std::uint64_t* masks, const std::uint64_t* next)
      __attribute__((always_inline)) {
    std::uint64_t starts = 0;
    if (searchable) {
      starts = masks[QUOTE] & ahead(masks[FIRST], next[FIRST], 1);
    }
    const std::uint64_t line_feeds = masks[0];
    for (std::uint64_t events = line_feeds | starts; events != 0; events &= events - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(events));
      if ((line_feeds >> bit & 1) != 0) {
        line_end(offset + bit);
      } else {
        candidate(offset + bit);
      }
    }
  };

  detail::Utf8Checker utf8;
  const detail::Probe probe({'\n', '"', static_cast<std::uint8_t>(pattern[1])});
  std::size_t previous_offset = 0;
  std::uint64_t previous[3] = {};
  bool any = false;
  const bool valid = detail::scan_blocks(
      text,
      probe, [&](std::size_t offset, const std::uint64_t* masks) __attribute__((always_inline)) {
        if (!utf8.check(data, text.size(), offset, masks[detail::HIGH])) return false;
        if (any) handle(previous_offset, previous, masks);
        previous_offset = offset;
        std::memcpy(previous, masks, sizeof previous);
        any = true;
        return true;
      });
  if (!valid) return false;
  if (any) {
    constexpr std::uint64_t NONE[3] = {};
    handle(previous_offset, previous, NONE);
  }
  if (line_begin < text.size()) line_end(text.size());
  result.total_lines = lines;
  result.matched_values = values.finish(cursor);
  return true;
}

}  // namespace

NdjsonExtract extract_key_values(std::string_view data, std::string_view key) {
  NdjsonExtract result;
  result.target_keys.emplace_back(key);
  if (!extract(data, key, result)) {
    // Text that is not UTF-8 counts as empty, whatever was found before the fault.
    result = NdjsonExtract{};
    result.target_keys.emplace_back(key);
    return result;
  }
  result.matched_count = result.matched_values.size();
  return result;
}

}  // namespace data_etl_engine::ingest
