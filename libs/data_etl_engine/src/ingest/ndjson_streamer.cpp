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

// Keys up to this long are confirmed by comparing the pattern at each candidate: a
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

// Whether the line that begins at `begin` holds nothing but white space. Only lines that
// begin with a low or a high byte come here, so the search for the line's end is paid by few.
__attribute__((noinline)) bool is_blank_line(std::string_view text, std::size_t begin) noexcept {
  const std::size_t line_feed = text.find('\n', begin);
  const std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
  return data_etl_engine::trim(line_between(text, begin, end)).empty();
}

// Whether `size` bytes at `a` and `b` are the same, a word at a time with an exit at the first
// word that differs: at most of a key's candidates that is the first.
__attribute__((always_inline)) inline bool same_key_bytes(const char* a, const char* b,
                                                          std::size_t size) noexcept {
  if (size < 8) return detail::same_bytes(a, b, size);
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (detail::load_word(a + i) != detail::load_word(b + i)) return false;
  }
  return detail::load_word(a + size - 8) == detail::load_word(b + size - 8);
}

// One pass over the masks of line feeds, of the quote, and of the key's first and last bytes:
// a place where the quote, the key's first byte, its last byte and the closing quote all stand
// where the pattern `"key"` has them is a candidate (a long key is filtered on its opening
// quote and first byte alone, which stand within one block of each other whatever the key),
// confirmed by comparing the whole pattern; the first confirmed one on each line gives the
// line's value. Lines are counted a block at a time, from the count of its line feeds; a line
// that begins with a low or a high byte may be blank and is looked at on its own. The same
// pass validates UTF-8. False when the text is not UTF-8.
bool extract(std::string_view text, std::string_view key, NdjsonExtract& result) {
  const char* const data = text.data();
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern += '"';
  pattern += key;
  pattern += '"';
  // The pattern never spans a line feed, so a key holding one is found nowhere.
  const bool searchable = key.find('\n') == std::string_view::npos;
  std::optional<LongPattern> long_pattern;
  if (key.size() > LONG_KEY) long_pattern.emplace(pattern);
  // The bytes filtered on, and how far into the pattern each stands: the closing quote and
  // the key's last byte only while they stand within a block of the opening quote.
  const std::size_t closing = pattern.size() - 1;
  const std::size_t key_last = key.empty() ? 0 : pattern.size() - 2;
  const bool filter_closing = closing < detail::BLOCK;
  const bool filter_key_last = !key.empty() && key_last < detail::BLOCK;
  constexpr std::size_t LINE_FEED = 0, QUOTE = 1, KEY_FIRST = 2, KEY_LAST = 3;
  const detail::Probe probe({'\n', '"', static_cast<std::uint8_t>(pattern[1]),
                             static_cast<std::uint8_t>(pattern[key_last])},
                            true);

  std::uint64_t line_feeds = 0;
  std::uint64_t blank_lines = 0;
  std::size_t line_begin = 0;            // after the last line feed of the blocks handled
  std::uint64_t starts_line = 1;         // bit 0: whether the next block begins a line
  std::size_t found_line = text.size();  // the beginning of the last line that gave its value
  // Room for a value of up to 8 bytes per 32 bytes of text: the list then rarely grows (a copy
  // of all it holds), and room that is never written is never touched.
  detail::TextListWriter values(text.size() / 32 + 1, text.size() / 4);
  detail::TextListCursor cursor = values.cursor();
  const char* const text_end = data + text.size();
  const detail::ScanKernel kernel = detail::active_kernel();

  const auto candidate = [&](std::size_t at, std::size_t begin) __attribute__((always_inline)) {
    if (begin == found_line || text.size() - at < pattern.size()) return;
    if (long_pattern ? !long_pattern->at(text, at)
                     : !same_key_bytes(data + at, pattern.data(), pattern.size())) {
      return;
    }
    found_line = begin;
    std::string_view value;
    if (value_after(text, begin, at + pattern.size(), kernel, value)) {
      if (cursor.fits(value.size())) [[likely]] {
        cursor.put(value, text_end);
      } else {
        cursor = values.put_slow(cursor, value, text_end);
      }
    }
  };

  // The bits of a block's mask and the next block's moved down by `by` < 64: candidates in a
  // block need the masks of the next one, since the pattern may run into it, so each block is
  // handled when its successor has been classified.
  const auto ahead =
      [](std::uint64_t mask, std::uint64_t next, std::size_t by) __attribute__((always_inline)) {
    return by == 0 ? mask : mask >> by | next << (64 - by);
  };
  const auto handle = [&](std::size_t offset, const std::uint64_t* masks, const std::uint64_t* next)
      __attribute__((always_inline)) {
    const std::uint64_t feeds = masks[LINE_FEED];
    line_feeds += static_cast<std::uint64_t>(std::popcount(feeds));
    const std::uint64_t starts = feeds << 1 | starts_line;
    for (std::uint64_t maybe_blank = starts & (masks[detail::LOW] | masks[detail::HIGH]);
         maybe_blank != 0; maybe_blank &= maybe_blank - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(maybe_blank));
      if (is_blank_line(text, offset + bit)) ++blank_lines;
    }
    if (searchable) {
      std::uint64_t candidates = masks[QUOTE] & ahead(masks[KEY_FIRST], next[KEY_FIRST], 1);
      if (filter_closing) candidates &= ahead(masks[QUOTE], next[QUOTE], closing);
      if (filter_key_last) candidates &= ahead(masks[KEY_LAST], next[KEY_LAST], key_last);
      for (; candidates != 0; candidates &= candidates - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(candidates));
        // The candidate's line begins after the last line feed before it.
        const std::uint64_t before = feeds & ((std::uint64_t{1} << bit) - 1);
        const std::size_t begin =
            before == 0 ? line_begin
                        : offset + 64 - static_cast<std::size_t>(std::countl_zero(before));
        candidate(offset + bit, begin);
      }
    }
    if (feeds != 0) line_begin = offset + 64 - static_cast<std::size_t>(std::countl_zero(feeds));
    starts_line = feeds >> 63;
  };

  detail::Utf8Checker utf8;
  std::size_t previous_offset = 0;
  std::uint64_t previous[detail::MASKS_PER_BLOCK] = {};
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
    constexpr std::uint64_t NONE[detail::MASKS_PER_BLOCK] = {};
    handle(previous_offset, previous, NONE);
  }
  // The last line needs no line feed; every blank line was counted among the others.
  const bool unended = !text.empty() && text.back() != '\n';
  result.total_lines = line_feeds + (unended ? 1 : 0) - blank_lines;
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
