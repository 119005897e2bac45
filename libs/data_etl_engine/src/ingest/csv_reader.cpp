#include "data_etl_engine/ingest/csv_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"
#include "detail/huge_pages.hpp"
#include "detail/text_list_writer.hpp"

namespace data_etl_engine::ingest {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Where the first sequence that is not UTF-8 begins; only asked of a text that has one.
std::size_t first_invalid_utf8(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = detail::utf8_character_at(text.data(), text.size(), at);
    if (length == 0) return at;
    at += length;
  }
  return at;
}

// Thrown when the text turns out not to be UTF-8, which ends the reading.
struct NotUtf8 {};

// The next byte, from a place on, that can end an unquoted field or open a quoted one: the
// delimiter, the quote, CR or LF. The scan kernel marks them a window of blocks at a time, so
// that a field costs a look at a mask, not a loop over its bytes. The text's UTF-8 is checked
// as the windows are marked, while the marking has their bytes in hand: a window of plain ASCII
// costs nothing more, where a check of its own would load the whole text once more.
class Specials {
 public:
  Specials(std::string_view text, char delimiter, char quote)
      : text_(text),
        bytes_({static_cast<std::uint8_t>(delimiter), static_cast<std::uint8_t>(quote),
                static_cast<std::uint8_t>('\n'), static_cast<std::uint8_t>('\r')}),
        mark_(detail::active_any_of_four()) {}

  // The first special byte at or after `at`, or the text's size.
  std::size_t next(std::size_t at) {
    for (;;) {
      if (at >= text_.size()) return text_.size();
      if (at < window_ || at >= window_end_) fill(at);
      const std::size_t block = (at - window_) / detail::BLOCK;
      std::uint64_t mask = masks_[block] & (~std::uint64_t{0} << ((at - window_) % detail::BLOCK));
      std::size_t b = block;
      while (mask == 0) {
        if (++b == blocks_) break;
        mask = masks_[b];
      }
      if (mask != 0) {
        return window_ + b * detail::BLOCK + static_cast<std::size_t>(std::countr_zero(mask));
      }
      at = window_end_;
    }
  }

  // Checks the text's UTF-8 up to `end` (on to where no character is cut), from where it was
  // last checked; throws NotUtf8 if it is not. A reading calls it for the whole text at its end,
  // for the bytes that no window marked.
  void check_utf8_to(std::size_t end) {
    if (checked_ >= end) return;
    while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
    if (!is_valid_utf8(text_.substr(checked_, end - checked_))) throw NotUtf8{};
    checked_ = end;
  }

  // The special bytes from a place on, one after another: a copy of the window's masks, one
  // block's bits in a register, so that finding the next one waits on nothing but the bits.
  // Reading through a cursor moves the window along; next() works from any place afterwards.
  class Cursor {
   public:
    // Stands at `at`, a place inside the text.
    Cursor(Specials& specials, std::size_t at) : specials_(specials) {
      if (at < specials.window_ || at >= specials.window_end_) specials.fill(at);
      const std::size_t block = (at - specials.window_) / detail::BLOCK;
      base_ = specials.window_ + block * detail::BLOCK;
      mask_ = specials.masks_ + block;
      bits_ = *mask_ & (~std::uint64_t{0} << (at - base_));
    }

    // The next special byte's place, or the text's size once there is none.
    std::size_t pop() {
      while (bits_ == 0) {
        if (++mask_ < specials_.masks_ + specials_.blocks_) {
          base_ += detail::BLOCK;
          bits_ = *mask_;
          continue;
        }
        --mask_;
        if (specials_.window_end_ >= specials_.text_.size()) return specials_.text_.size();
        specials_.fill(specials_.window_end_);
        base_ = specials_.window_;
        mask_ = specials_.masks_;
        bits_ = *mask_;
      }
      const std::size_t at = base_ + static_cast<std::size_t>(std::countr_zero(bits_));
      bits_ &= bits_ - 1;
      return at;
    }

   private:
    Specials& specials_;
    std::size_t base_ = 0;                 // the place of the block in hand
    const std::uint64_t* mask_ = nullptr;  // its mask in the window
    std::uint64_t bits_ = 0;               // its special bytes not yet popped
  };

 private:
  static constexpr std::size_t WINDOW_BLOCKS = 64;

  void fill(std::size_t at) {
    window_ = at - at % detail::BLOCK;
    const std::size_t length = std::min(text_.size() - window_, WINDOW_BLOCKS * detail::BLOCK);
    const bool high = mark_(text_.data() + window_, length, bytes_, masks_);
    blocks_ = (length + detail::BLOCK - 1) / detail::BLOCK;
    window_end_ = window_ + length;
    // The next window, asked for while this one is read: the marking stops and starts with the
    // reading, and the processor's own prefetcher loses the stream at every window.
    const std::size_t ahead = std::min(text_.size() - window_end_, WINDOW_BLOCKS * detail::BLOCK);
    for (std::size_t line = 0; line < ahead; line += detail::BLOCK) {
      __builtin_prefetch(text_.data() + window_end_ + line);
    }
    if (!high && checked_ >= window_) {
      checked_ = std::max(checked_, window_end_);
    } else {
      check_utf8_to(window_end_);
    }
  }

  std::string_view text_;
  detail::FourBytes bytes_;
  detail::MarkAnyOfFour mark_;
  std::size_t window_ = 0;
  std::size_t window_end_ = 0;
  std::size_t blocks_ = 0;
  std::uint64_t masks_[WINDOW_BLOCKS] = {};
  std::size_t checked_ = 0;  // the text before it is UTF-8
};

// The value of the first `digits` (1 to 8) bytes of `word` into `out`; false if one is no
// digit. The parsers here answer through a reference, not a std::optional: an optional comes
// back through memory, and reading it straight after costs a stall of a dozen cycles a value.
inline bool digits_of(std::uint64_t word, std::size_t digits, std::uint64_t& out) noexcept {
  const auto run = static_cast<std::size_t>(std::countr_zero(detail::non_digits(word))) / 8;
  if (run < digits) return false;
  out = detail::value_of_eight_digits(detail::digits_to_top(word, digits));
  return true;
}

// What a parser of text.hpp found, into `out`.
template <typename T>
inline bool found(std::optional<T> value, T& out) noexcept {
  if (!value) return false;
  out = *value;
  return true;
}

// An int64 the way parse_int64 reads one. Up to eight digits whose word the text's source holds
// are read at once.
inline bool int64_of(std::string_view text, const char* source_end, std::int64_t& out) noexcept {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    at = 1;
  }
  const std::size_t digits = text.size() - at;
  if (digits >= 1 && digits <= 8 && source_end - (text.data() + at) >= 8) {
    std::uint64_t value = 0;
    if (!digits_of(detail::load_word(text.data() + at), digits, value)) return false;
    const auto magnitude = static_cast<std::int64_t>(value);
    out = negative ? -magnitude : magnitude;
    return true;
  }
  if (digits == 0 || digits > 18) return found(parse_int64(text), out);  // 18 never overflow
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const auto digit = static_cast<unsigned>(text[at] - '0');
    if (digit > 9) return false;
    value = value * 10 + static_cast<std::int64_t>(digit);
  }
  out = negative ? -value : value;
  return true;
}

// Powers of ten that are exact doubles. At most 15 digits with a point and no exponent are an
// integer below 2^53 over one of them, both exact, whose quotient is correctly rounded.
constexpr double POWERS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// float64_of for every shape but its commonest; out of line, so that the common one is read
// where its column is taken, without a call that saves and restores half the registers.
__attribute__((noinline)) bool float64_of_any(std::string_view text, const char* source_end,
                                              double& out) noexcept {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    at = 1;
  }
  // Up to seven digits, a point and up to seven more, whose words the source holds: each run
  // read at once.
  const char* const whole = text.data() + at;
  if (source_end - whole >= 8) {
    const std::uint64_t word = detail::load_word(whole);
    const auto run = static_cast<std::size_t>(std::countr_zero(detail::non_digits(word))) / 8;
    const std::size_t left = text.size() - at;
    // The commonest shape: a number of at most eight bytes with its point inside one word. The
    // point is taken out by moving the bytes above it down one, and all the digits are read in
    // one go.
    if (run < left && left <= 8 && whole[run] == '.') {
      const std::size_t fraction = left - run - 1;
      const std::size_t digits = run + fraction;
      const std::uint64_t below = (std::uint64_t{1} << (8 * run)) - 1;
      const std::uint64_t joined = (word & below) | ((word >> 8) & ~below);
      std::uint64_t mantissa = 0;
      if (digits != 0 && digits_of(joined, digits, mantissa)) {
        const double value = static_cast<double>(mantissa) / POWERS[fraction];
        out = negative ? -value : value;
        return true;
      }
    }
    if (run < 8 && run <= left) {
      const std::uint64_t integer =
          run == 0 ? 0 : detail::value_of_eight_digits(detail::digits_to_top(word, run));
      if (run == left) {
        if (run == 0) return false;
        const auto value = static_cast<double>(integer);
        out = negative ? -value : value;
        return true;
      }
      const char* const point = whole + run;
      const std::size_t fraction = left - run - 1;
      if (*point == '.' && fraction <= 7 && source_end - (point + 1) >= 8) {
        if (run + fraction == 0) return false;
        std::uint64_t part = 0;
        if (fraction != 0 && !digits_of(detail::load_word(point + 1), fraction, part)) {
          return found(parse_float64(text), out);  // an exponent, or no number
        }
        const double value = static_cast<double>(integer * detail::POWERS_OF_TEN[fraction] + part) /
                             POWERS[fraction];
        out = negative ? -value : value;
        return true;
      }
    }
  }
  std::uint64_t mantissa = 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    const auto digit = static_cast<unsigned>(c - '0');
    if (digit > 9 || ++digits > 15) return found(parse_float64(text), out);
    mantissa = mantissa * 10 + digit;
    if (point) ++fraction;
  }
  if (digits == 0) return false;
  const double value = static_cast<double>(mantissa) / POWERS[fraction];
  out = negative ? -value : value;
  return true;
}

// A float64 the way parse_float64 reads one. The commonest shape, an unsigned number of at most
// eight bytes with its point inside one word, is read here: the point is taken out by moving the
// bytes above it down one, and all the digits are read in one go.
inline bool float64_of(std::string_view text, const char* source_end, double& out) noexcept {
  const std::size_t size = text.size();
  if (size - 2 <= 6 && source_end - text.data() >= 8) {  // 2 to 8 bytes
    const std::uint64_t word = detail::load_word(text.data());
    const auto run = static_cast<std::size_t>(std::countr_zero(detail::non_digits(word))) / 8;
    if (run < size && text[run] == '.') {
      const std::uint64_t below = (std::uint64_t{1} << (8 * run)) - 1;
      const std::uint64_t joined = (word & below) | ((word >> 8) & ~below);
      std::uint64_t mantissa = 0;
      if (digits_of(joined, size - 1, mantissa)) {
        out = static_cast<double>(mantissa) / POWERS[size - 1 - run];
        return true;
      }
    }
  }
  return float64_of_any(text, source_end, out);
}

// What a column holds while the text is read: the kind every value so far allows, and its
// values in that kind for as long as it has not had to change after holding a value.
struct ColumnState {
  lakehouse::ColumnData data = lakehouse::Int64{};
  // A byte a flag (std::vector<bool> appends slowly), kept only from the first null on: a
  // column without one, the common case, writes no flags at all.
  std::vector<std::uint8_t> validity;
  std::size_t taken = 0;  // values so far, nulls included
  std::size_t room = 0;   // the values expected, for the flags' first reservation
  bool nulls = false;     // validity holds a flag per value
  bool kept = true;       // the caller asked for the column
  bool any = false;       // a non-empty value has been seen
  bool stored = true;     // data holds every value so far in the present kind
  bool reread = false;    // the values come from a second reading, in the final kind
  // A Utf8 column's texts, appended from the hot loop as the writer allows; data's TextList
  // takes them at the end.
  detail::TextListWriter texts{0, 0};
  detail::TextListAppender appender = texts.cursor();

  // Counts one value in, with its flag once there has been a null.
  void flag(bool present) {
    if (!nulls) {
      if (present) {
        ++taken;
        return;
      }
      nulls = true;
      validity.reserve(std::max(room, taken + 1));
      validity.assign(taken, 1);
    }
    validity.push_back(present ? 1 : 0);
    ++taken;
  }

  [[nodiscard]] std::vector<bool> flags() const {
    if (!nulls) return std::vector<bool>(taken, true);
    return {validity.begin(), validity.end()};
  }

  // Appends a text whose bytes up to `source_end` may be read; an empty one from nowhere.
  void append_text(std::string_view text, const char* source_end) {
    detail::put_text(texts, appender, text, source_end);
  }
};

// A field of a record, [begin, end) of the text.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// The columns as the records fill them: the first record makes them, later ones fill as many
// as it made. In the second reading, only the columns to be read again take values.
class Columns {
 public:
  Columns(std::size_t text_size, const CsvOptions& options)
      : header_(options.header),
        infer_types_(options.infer_types),
        wanted_(options.columns),
        text_size_(text_size) {}

  // Takes the next field of the record; its bytes up to `source_end` may be read.
  void field(std::string_view text, const char* source_end) {
    if (first_) {
      if (header_) {
        if (!second_) names_.emplace_back(text);
        ++in_record_;
        return;
      }
      if (!second_) {
        names_.push_back("col_" + std::to_string(names_.size() + 1));
        states_.push_back(initial_state(names_.back()));
      }
    }
    if (in_record_ < states_.size()) {
      ColumnState& state = states_[in_record_];
      if (takes(state)) take(state, text, source_end);
    }
    ++in_record_;
  }

  // The width every record is read at, once the first record (and, with a header, the first
  // after it) has made and sized the columns; 0 before.
  [[nodiscard]] std::size_t settled_width() const noexcept {
    return first_ || rows_ == 0 ? 0 : states_.size();
  }

  // Takes `count` records of the settled width, whose fields are `spans` of `text`, a record
  // after another, the last ending at `end`: a column at a time, so that each column's values are
  // read in a loop of their own kind.
  void take_records(std::span<const Span> spans, std::size_t count, std::string_view text,
                    std::size_t end) {
    const std::size_t width = states_.size();
    for (std::size_t column = 0; column < width; ++column) {
      ColumnState& state = states_[column];
      if (takes(state)) take_column(state, spans.subspan(column), width, count, text);
    }
    if (!second_) {
      rows_ += count;
      sized(rows_ - count, end);
    }
  }

  // Ends a record that began at `byte` on `line` and ends at `end`; a record of no fields, a
  // blank line, is none.
  void end_record(std::uint64_t byte, std::uint64_t line, std::size_t end) {
    if (in_record_ == 0) return;
    if (first_) {
      first_ = false;
      if (!second_) {
        if (header_) {
          states_.reserve(names_.size());
          for (const std::string& name : names_) states_.push_back(initial_state(name));
        }
        check_wanted();
      }
      if (header_) {
        in_record_ = 0;
        return;
      }
    }
    if (in_record_ < states_.size()) {
      for (std::size_t column = in_record_; column < states_.size(); ++column) {
        ColumnState& state = states_[column];
        if (takes(state)) take(state, {}, nullptr);
      }
    }
    if (!second_) {
      if (rows_ == 0) first_byte_ = byte;
      ++rows_;
      sized(rows_ - 1, end);
      // Without a header the first record makes the columns, and is as wide as they are.
      if (in_record_ != states_.size()) {
        if (ragged_ == 0) {
          ragged_byte_ = byte;
          ragged_line_ = line;
        }
        ++ragged_;
      }
    }
    in_record_ = 0;
  }

  // Whether a second reading must fill columns that changed kind after holding values; it then
  // starts, with those columns emptied in their final kind.
  bool start_second_reading() {
    bool any = false;
    for (ColumnState& state : states_) {
      if (state.stored) continue;
      state.reread = true;
      state.stored = true;
      state.validity.clear();
      state.taken = 0;
      state.nulls = false;
      state.texts = detail::TextListWriter(0, 0);
      state.appender = state.texts.cursor();
      state.data = std::visit(
          [](const auto& data) -> lakehouse::ColumnData { return std::decay_t<decltype(data)>{}; },
          state.data);
      // The rows are known now: a number column takes exactly their room.
      std::visit(
          [this](auto& data) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(data)>, lakehouse::Utf8>) {
              data.values.reserve(rows_);
              detail::advise_huge_pages(data.values.data(), rows_ * sizeof(data.values[0]));
            }
          },
          state.data);
      state.room = rows_;
      any = true;
    }
    second_ = any;
    first_ = true;
    in_record_ = 0;
    return any;
  }

  [[nodiscard]] std::uint64_t rows() const noexcept { return rows_; }
  [[nodiscard]] std::uint64_t ragged() const noexcept { return ragged_; }
  [[nodiscard]] std::uint64_t ragged_byte() const noexcept { return ragged_byte_; }
  [[nodiscard]] std::uint64_t ragged_line() const noexcept { return ragged_line_; }

  lakehouse::ColumnarBatch batch() && {
    lakehouse::ColumnarBatch out(rows_);
    out.columns.reserve(states_.size());
    for (std::size_t column = 0; column < states_.size(); ++column) {
      ColumnState& state = states_[column];
      if (!state.kept) continue;
      if (auto* texts = std::get_if<lakehouse::Utf8>(&state.data)) {
        texts->values = state.texts.finish(state.appender);
      } else if (!state.any) {
        // No value at all: texts, every one null.
        TextList empty;
        for (std::size_t row = 0; row < state.taken; ++row) empty.push_back({});
        state.data = lakehouse::Utf8{std::move(empty)};
      }
      out.columns.push_back(
          lakehouse::Column{std::move(names_[column]), std::move(state.data), state.flags()});
      state.validity = {};
    }
    return out;
  }

 private:
  // Room for as many rows as records like those so far, from the first one's start to `end`,
  // would fill the text with: a column that grew by doubling would copy itself and fault in
  // twice its memory. Asked after the first record and again after REFINED ones, when their
  // lengths say more than one record's does.
  void reserve(std::size_t end) {
    if (end <= first_byte_) return;
    const double per_record = static_cast<double>(end - first_byte_) / static_cast<double>(rows_);
    const double expected = static_cast<double>(text_size_ - first_byte_) / per_record + 16;
    const auto rows = static_cast<std::size_t>(std::min(expected, double{std::size_t{1} << 28}));
    // Room a quarter over the estimate costs nothing until it is written.
    const std::size_t room = rows + rows / 4;
    if (room <= rows_) return;
    for (ColumnState& state : states_) {
      if (!state.kept) continue;
      state.room = room;
      std::visit(
          [&](auto& data) {
            using Kind = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
              // The texts so far, at the writer's end, give the estimate's length.
              const auto so_far = static_cast<double>(state.appender.out - state.appender.base) /
                                  static_cast<double>(rows_);
              const std::size_t more = room - rows_;
              state.appender =
                  state.texts.reserve(state.appender, more,
                                      static_cast<std::size_t>(so_far * static_cast<double>(more)));
            } else if (data.values.capacity() < room) {
              data.values.reserve(room);
              detail::advise_huge_pages(data.values.data(), room * sizeof(data.values[0]));
            }
          },
          state.data);
    }
  }

  // After the first record and after REFINED, the column's memory is sized again.
  void sized(std::uint64_t rows_before, std::size_t end) {
    if (rows_before == 0) reserve(end);
    if (rows_before < REFINED && rows_ >= REFINED) reserve(end);
  }

  static constexpr std::uint64_t REFINED = 4096;

  [[nodiscard]] ColumnState initial_state(std::string_view name) const {
    ColumnState state;
    if (!infer_types_) state.data = lakehouse::Utf8{};
    state.kept =
        wanted_.empty() || std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end();
    return state;
  }

  // Whether the reading in hand takes values into the column.
  [[nodiscard]] bool takes(const ColumnState& state) const noexcept {
    return state.kept && (!second_ || state.reread);
  }

  // Every column asked for by name must be there, once the first record has named them all.
  void check_wanted() const {
    std::string missing;
    for (const std::string& name : wanted_) {
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
      missing.append(missing.empty() ? "" : ", ").append("'").append(name).append("'");
    }
    if (!missing.empty()) {
      throw std::invalid_argument("read_csv: no column is named " + missing);
    }
  }

  // Appends the numbers of up to `count` fields, up to the first that is empty or no number of
  // the kind, and returns how many it appended. The values go straight into room made for all
  // of them, not through push_back, whose size lives in memory and is read and written again
  // for each value.
  template <typename T, typename Field, typename Parse>
  static std::size_t take_numbers(std::vector<T>& values, std::size_t count, const Field& field,
                                  const Parse& parse) {
    const std::size_t base = values.size();
    values.resize(base + count);
    T* const out = values.data() + base;
    std::size_t record = 0;
    for (; record < count; ++record) {
      const std::string_view value = field(record);
      if (value.empty() || !parse(value, out[record])) break;
    }
    values.resize(base + record);
    return record;
  }

  // Takes a column's values from `count` records, the field of each record being every
  // `stride`-th span. Values of the column's kind, up to the first null, are appended in a loop
  // of their own; from the first that is not, each value goes through take().
  static void take_column(ColumnState& state, std::span<const Span> spans, std::size_t stride,
                          std::size_t count, std::string_view text) {
    const char* const source_end = text.data() + text.size();
    const auto field = [&](std::size_t record) {
      const Span span = spans[record * stride];
      return text.substr(span.begin, span.end - span.begin);
    };
    std::size_t record = 0;
    if (state.stored && !state.nulls) {
      if (auto* ints = std::get_if<lakehouse::Int64>(&state.data)) {
        record = take_numbers(ints->values, count, field,
                              [source_end](std::string_view value, std::int64_t& number) {
                                return int64_of(value, source_end, number);
                              });
      } else if (auto* doubles = std::get_if<lakehouse::Float64>(&state.data)) {
        record = take_numbers(doubles->values, count, field,
                              [source_end](std::string_view value, double& number) {
                                return float64_of(value, source_end, number);
                              });
      } else {
        for (; record < count; ++record) {
          const std::string_view value = field(record);
          if (value.empty()) break;
          state.append_text(value, source_end);
        }
      }
      state.taken += record;
      state.any = state.any || record != 0;
    }
    for (; record < count; ++record) take(state, field(record), source_end);
  }

  // Takes one value into its column, changing the column's kind when the value needs a wider
  // one: Int64, then Float64, then Utf8.
  static void take(ColumnState& state, std::string_view text, const char* source_end) {
    const bool present = !text.empty();
    for (;;) {
      if (auto* ints = std::get_if<lakehouse::Int64>(&state.data)) {
        std::int64_t value = 0;
        if (present && !int64_of(text, source_end, value)) {
          widen(state, lakehouse::Float64{});
          continue;
        }
        if (state.stored) {
          ints->values.push_back(value);
          state.flag(present);
        }
        break;
      }
      if (auto* doubles = std::get_if<lakehouse::Float64>(&state.data)) {
        double value = 0;
        if (present && !float64_of(text, source_end, value)) {
          widen(state, lakehouse::Utf8{});
          continue;
        }
        if (state.stored) {
          doubles->values.push_back(value);
          state.flag(present);
        }
        break;
      }
      if (state.stored) {
        state.append_text(text, source_end);
        state.flag(present);
      }
      break;
    }
    state.any = state.any || present;
  }

  // A column whose values so far are all nulls changes kind as it is; one that holds values
  // keeps reading to learn its final kind, and is filled by a second reading.
  static void widen(ColumnState& state, lakehouse::ColumnData wider) {
    if (state.any || !state.stored) {
      state.stored = false;
      state.data = std::move(wider);
      return;
    }
    const std::size_t nulls = state.taken;
    state.data = std::move(wider);
    std::visit(
        [nulls, &state](auto& data) {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
            for (std::size_t row = 0; row < nulls; ++row) state.append_text({}, nullptr);
          } else {
            data.values.assign(nulls, {});
          }
        },
        state.data);
  }

  bool header_;
  bool infer_types_;
  const std::vector<std::string>& wanted_;  // the columns asked for; none: every one
  bool first_ = true;
  bool second_ = false;
  std::size_t in_record_ = 0;  // fields of the record in hand so far
  std::vector<std::string> names_;
  std::vector<ColumnState> states_;
  std::uint64_t rows_ = 0;
  std::size_t first_byte_ = 0;  // where the first record after the header begins
  std::uint64_t ragged_ = 0;
  std::uint64_t ragged_byte_ = 0;
  std::uint64_t ragged_line_ = 0;
  std::size_t text_size_;
};

// The records of a text, as csv.reader's states read them. Unquoted fields and quoted ones
// without a doubled quote or text after the closing one are views of the text; the others are
// put together in a buffer of their own.
class Reader {
 public:
  Reader(std::string_view text, std::size_t from, const CsvOptions& options, Columns& columns)
      : text_(text),
        from_(from),
        at_(from),
        delimiter_(options.delimiter),
        quote_(options.quote),
        specials_(text, options.delimiter, options.quote),
        columns_(columns) {}

  void read() {
    at_ = from_;
    line_ = 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n' || c == '\r') {  // a blank line
        line_end();
        continue;
      }
      if (!settled_records()) record();
    }
    specials_.check_utf8_to(text_.size());
  }

  // The quote left open at the end of the text, if one was: its byte and its line.
  [[nodiscard]] const std::optional<std::pair<std::uint64_t, std::uint64_t>>& open_quote()
      const noexcept {
    return open_quote_;
  }

 private:
  // Steps over the line end at at_ (CR LF is one) and counts it.
  void line_end() noexcept {
    if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  }

  // One record, from a byte that is no line end to the end of its line or of the text. A field
  // that ends at a delimiter has another after it, even at the end of the text ("a," is two).
  void record() {
    const std::uint64_t byte = at_;
    const std::uint64_t line = line_;
    while (field()) {
    }
    columns_.end_record(byte, line, at_);
    if (at_ < text_.size()) line_end();
  }

  // Records of the shape nearly every record of a file has, read from at_ on as long as they
  // keep it, a batch at a time; false when the first one has another shape.
  bool settled_records() {
    const std::size_t width = columns_.settled_width();
    if (width == 0) return false;
    const std::size_t batch = std::max<std::size_t>(1, SPANS / width);
    spans_.resize(batch * width);
    Specials::Cursor cursor(specials_, at_);
    bool any = false;
    for (;;) {
      std::size_t count = 0;
      while (count < batch && span_record(cursor, spans_.data() + count * width, width)) {
        ++count;
      }
      if (count != 0) columns_.take_records(spans_, count, text_, at_);
      any = any || count != 0;
      if (count < batch) return any;
    }
  }

  // Finds the fields of one record from at_, a record of the settled shape: as wide as the
  // columns, on one line, each field unquoted or quoted with neither a quote nor a line end
  // inside, so that each is a view of the text. Steps over it and its line end, or returns
  // false at the first byte of another shape, with at_ where it was. The cursor stands at at_'s
  // first special byte; a field's end is the next one (past delimiters, inside quotes), and
  // the text's bytes are read only to see which special byte it is. The fields are written
  // through a pointer nothing else reaches, so that the reader's state stays in registers.
  bool span_record(Specials::Cursor& cursor, Span* __restrict__ fields, std::size_t width) {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    const char delimiter = delimiter_;
    std::size_t at = at_;
    if (at == size || text[at] == '\n' || text[at] == '\r') return false;
    // The common field, unquoted and ended by a delimiter, takes one look at its special byte.
    for (std::size_t field = 0; field + 1 < width; ++field) {
      const std::size_t end = cursor.pop();
      if (end < size && text[end] == delimiter) {
        fields[field] = {at, end};
        at = end + 1;
        continue;
      }
      std::size_t stop = end;
      if (!quoted_span(cursor, at, stop, fields[field]) || stop == size ||
          text[stop] != delimiter) {
        return false;
      }
      at = stop + 1;
    }
    std::size_t stop = cursor.pop();
    if (stop < size && text[stop] == '\n') {
      fields[width - 1] = {at, stop};
    } else {
      if (!quoted_span(cursor, at, stop, fields[width - 1])) return false;
      if (stop < size && text[stop] != '\n') {
        if (text[stop] != '\r') return false;
        if (stop + 1 < size) {
          if (text[stop + 1] != '\n') return false;
          cursor.pop();  // the CR LF's LF
        }
      }
    }
    at_ = stop;
    if (at_ < size) line_end();
    return true;
  }

  // The field of a settled record that begins at `at` and whose first special byte is `stop`,
  // when that is no delimiter: unquoted up to a line end or the end of the text, or quoted with
  // no quote or line end inside. Puts it in `field` and the special byte after it in `stop`, or
  // returns false for any other shape.
  bool quoted_span(Specials::Cursor& cursor, std::size_t at, std::size_t& stop, Span& field) {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t end = stop;
    if (end != at || end == size || text[end] != quote_) {
      field = {at, end};
      return true;
    }
    end = cursor.pop();
    while (end < size && text[end] == delimiter_) end = cursor.pop();
    if (end == size || text[end] != quote_) return false;
    stop = cursor.pop();
    if (stop != end + 1) return false;
    field = {at + 1, end};
    return true;
  }

  // Reads one field from at_ and stops at what ends it: true at a delimiter, which it steps
  // over, false at a line end (left for the record) or the end of the text.
  bool field() {
    if (at_ < text_.size() && text_[at_] == quote_) return quoted_field();
    const std::size_t begin = at_;
    const bool delimited = to_unquoted_end();
    columns_.field(text_.substr(begin, at_ - begin), text_end());
    if (delimited) ++at_;
    return delimited;
  }

  // Moves at_ to where an unquoted field ends: true at a delimiter, false at a line end or the
  // end of the text. A quote inside an unquoted field is an ordinary byte.
  bool to_unquoted_end() {
    for (;;) {
      at_ = specials_.next(at_);
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (c == delimiter_) return true;
      if (c == '\n' || c == '\r') return false;
      ++at_;
    }
  }

  // A field that opens with a quote: up to the closing one, a doubled quote being one quote and
  // line ends being part of it; after the closing quote, anything up to the delimiter or the
  // line end joins it, quotes as ordinary bytes.
  bool quoted_field() {
    const std::uint64_t open_byte = at_;
    const std::uint64_t open_line = line_;
    ++at_;
    std::size_t run = at_;
    bool own = false;  // whether the field is being put together in buffer_
    buffer_.clear();
    for (;;) {
      const void* const found = std::memchr(text_.data() + at_, quote_, text_.size() - at_);
      const std::size_t stop =
          found == nullptr
              ? text_.size()
              : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      count_line_ends(at_, stop);
      if (stop == text_.size()) {
        // Open to the end of the text: the field is all of it.
        open_quote_ = std::make_pair(open_byte, open_line);
        at_ = stop;
        emit(run, stop, own);
        return false;
      }
      at_ = stop + 1;
      if (at_ < text_.size() && text_[at_] == quote_) {  // a doubled quote: one quote
        buffer_.append(text_.data() + run, stop + 1 - run);
        own = true;
        ++at_;
        run = at_;
        continue;
      }
      break;
    }
    const std::size_t closing = at_ - 1;
    if (at_ == text_.size() || text_[at_] == '\n' || text_[at_] == '\r') {
      emit(run, closing, own);
      return false;
    }
    if (text_[at_] == delimiter_) {
      emit(run, closing, own);
      ++at_;
      return true;
    }
    // Text after the closing quote joins the field, read on as an unquoted field.
    buffer_.append(text_.data() + run, closing - run);
    const std::size_t rest = at_;
    const bool delimited = to_unquoted_end();
    buffer_.append(text_.data() + rest, at_ - rest);
    columns_.field(buffer_, buffer_.data() + buffer_.size());
    if (delimited) ++at_;
    return delimited;
  }

  // The field's last run, [run, end), after what the buffer holds before it.
  void emit(std::size_t run, std::size_t end, bool own) {
    if (!own) {
      columns_.field(text_.substr(run, end - run), text_end());
      return;
    }
    buffer_.append(text_.data() + run, end - run);
    columns_.field(buffer_, buffer_.data() + buffer_.size());
  }

  [[nodiscard]] const char* text_end() const noexcept { return text_.data() + text_.size(); }

  // Counts the line ends in [from, to), inside a quoted field.
  void count_line_ends(std::size_t from, std::size_t to) noexcept {
    for (std::size_t i = from; i < to; ++i) {
      const char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) ++line_;
    }
  }

  std::string_view text_;
  std::size_t from_;
  std::size_t at_;
  char delimiter_;
  char quote_;
  Specials specials_;
  Columns& columns_;
  std::uint64_t line_ = 1;
  std::string buffer_;
  // Room for the fields of a batch of settled records: a few thousand, so that they stay in
  // the cache between being found and being taken.
  static constexpr std::size_t SPANS = 2048;
  std::vector<Span> spans_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> open_quote_;
};

void check(const CsvOptions& options) {
  const auto usable = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\r' && c != '\n';
  };
  if (!usable(options.delimiter) || !usable(options.quote) || options.delimiter == options.quote) {
    throw std::invalid_argument(
        "read_csv: the delimiter and the quote must be two different ASCII bytes, neither CR "
        "nor LF");
  }
}

// What a text that is not UTF-8 reads as: no records, and where its first bad sequence is.
CsvTable not_utf8(std::string_view data) {
  CsvTable table;
  const std::size_t bad = first_invalid_utf8(data);
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < bad; ++i) {
    if (data[i] == '\n' || (data[i] == '\r' && data[i + 1] != '\n')) ++line;
  }
  table.problem = {CsvProblemKind::invalid_utf8, line, bad, 0};
  return table;
}

}  // namespace

CsvTable read_csv(std::string_view data, const CsvOptions& options) {
  check(options);
  CsvTable table;
  const std::size_t from = data.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  Columns columns(data.size(), options);
  Reader reader(data, from, options, columns);
  try {
    reader.read();
  } catch (const NotUtf8&) {
    return not_utf8(data);
  } catch (const std::invalid_argument&) {
    // A column asked for that the header lacks is found before the text has been checked;
    // a text that is not UTF-8 reads as that whatever was asked.
    if (!is_valid_utf8(data)) return not_utf8(data);
    throw;
  }
  // Of the problems, the one that occurs first in the text.
  if (const auto& open = reader.open_quote()) {
    table.problem = {CsvProblemKind::unterminated_quote, open->second, open->first, 1};
  }
  if (columns.ragged() != 0 &&
      (table.problem.kind == CsvProblemKind::none || columns.ragged_byte() < table.problem.byte)) {
    table.problem = {CsvProblemKind::ragged_rows, columns.ragged_line(), columns.ragged_byte(),
                     columns.ragged()};
  }
  // A column that had to change kind after holding values is read once more, in its final
  // kind: at most one more pass, however many columns need it.
  if (columns.start_second_reading()) reader.read();
  table.row_count = columns.rows();
  table.batch = std::move(columns).batch();
  return table;
}

}  // namespace data_etl_engine::ingest
