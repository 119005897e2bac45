#include "data_etl_engine/ingest/csv_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/word_bytes.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"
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

// The next byte, from a place on, that can end an unquoted field or open a quoted one: the
// delimiter, the quote, CR or LF. The scan kernel marks them a window of blocks at a time, so
// that a field costs a look at a mask, not a loop over its bytes.
class Specials {
 public:
  Specials(std::string_view text, char delimiter, char quote)
      : text_(text),
        probe_({static_cast<std::uint8_t>(delimiter), static_cast<std::uint8_t>(quote),
                static_cast<std::uint8_t>('\n'), static_cast<std::uint8_t>('\r')}),
        classify_(detail::active_classifier()) {}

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

 private:
  static constexpr std::size_t WINDOW_BLOCKS = 64;

  void fill(std::size_t at) {
    window_ = at - at % detail::BLOCK;
    const std::size_t left = text_.size() - window_;
    const std::size_t whole = std::min(left / detail::BLOCK, WINDOW_BLOCKS);
    alignas(64) std::uint64_t raw[WINDOW_BLOCKS * detail::MASKS_PER_BLOCK];
    if (whole != 0) classify_(text_.data() + window_, whole, probe_, raw);
    blocks_ = whole;
    std::size_t rest = 0;
    if (whole < WINDOW_BLOCKS && left % detail::BLOCK != 0) {
      // The text's short last block, copied into a whole one; the padding's bits are dropped
      // below, since a delimiter or quote may be the padding's zero byte.
      alignas(64) char last[detail::BLOCK] = {};
      rest = left % detail::BLOCK;
      std::memcpy(last, text_.data() + window_ + whole * detail::BLOCK, rest);
      classify_(last, 1, probe_, raw + whole * detail::MASKS_PER_BLOCK);
      blocks_ = whole + 1;
    }
    for (std::size_t b = 0; b < blocks_; ++b) {
      const std::uint64_t* const of = raw + b * detail::MASKS_PER_BLOCK;
      masks_[b] = of[0] | of[1] | of[2] | of[3];
    }
    if (rest != 0) masks_[blocks_ - 1] &= (std::uint64_t{1} << rest) - 1;
    window_end_ = std::min(text_.size(), window_ + blocks_ * detail::BLOCK);
  }

  std::string_view text_;
  detail::Probe probe_;
  detail::ClassifyBlocks classify_;
  std::size_t window_ = 0;
  std::size_t window_end_ = 0;
  std::size_t blocks_ = 0;
  std::uint64_t masks_[WINDOW_BLOCKS] = {};
};

// The value of the first `digits` (1 to 8) bytes of `word`, or nothing if one is no digit.
inline std::optional<std::uint64_t> digits_of(std::uint64_t word, std::size_t digits) noexcept {
  const auto run = static_cast<std::size_t>(std::countr_zero(detail::non_digits(word))) / 8;
  if (run < digits) return std::nullopt;
  return detail::value_of_eight_digits(detail::digits_to_top(word, digits));
}

// An int64 the way parse_int64 reads one. Up to eight digits whose word the text's source holds
// are read at once.
inline std::optional<std::int64_t> int64_of(std::string_view text,
                                            const char* source_end) noexcept {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    at = 1;
  }
  const std::size_t digits = text.size() - at;
  if (digits >= 1 && digits <= 8 && source_end - (text.data() + at) >= 8) {
    const auto value = digits_of(detail::load_word(text.data() + at), digits);
    if (!value) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(*value);
    return negative ? -magnitude : magnitude;
  }
  if (digits == 0 || digits > 18) return parse_int64(text);  // 18 digits never overflow
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const auto digit = static_cast<unsigned>(text[at] - '0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + static_cast<std::int64_t>(digit);
  }
  return negative ? -value : value;
}

// A float64 the way parse_float64 reads one. The fast path is exact: at most 15 digits with a
// point and no exponent are an integer below 2^53 over a power of ten up to 10^22, both exact
// doubles, whose quotient is correctly rounded.
inline std::optional<double> float64_of(std::string_view text, const char* source_end) noexcept {
  static constexpr double POWERS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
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
    if (run < 8 && run <= left) {
      const std::uint64_t integer =
          run == 0 ? 0 : detail::value_of_eight_digits(detail::digits_to_top(word, run));
      if (run == left) {
        if (run == 0) return std::nullopt;
        const auto value = static_cast<double>(integer);
        return negative ? -value : value;
      }
      const char* const point = whole + run;
      const std::size_t fraction = left - run - 1;
      if (*point == '.' && fraction <= 7 && source_end - (point + 1) >= 8) {
        if (run + fraction == 0) return std::nullopt;
        std::uint64_t part = 0;
        if (fraction != 0) {
          const auto digits = digits_of(detail::load_word(point + 1), fraction);
          if (!digits) return parse_float64(text);  // an exponent, or no number
          part = *digits;
        }
        const double value = static_cast<double>(integer * detail::POWERS_OF_TEN[fraction] + part) /
                             POWERS[fraction];
        return negative ? -value : value;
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
    if (digit > 9 || ++digits > 15) return parse_float64(text);
    mantissa = mantissa * 10 + digit;
    if (point) ++fraction;
  }
  if (digits == 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) / POWERS[fraction];
  return negative ? -value : value;
}

// What a column holds while the text is read: the kind every value so far allows, and its
// values in that kind for as long as it has not had to change after holding a value.
struct ColumnState {
  lakehouse::ColumnData data = lakehouse::Int64{};
  std::vector<std::uint8_t>
      validity;         // a byte a flag while reading: std::vector<bool> appends slowly
  bool any = false;     // a non-empty value has been seen
  bool stored = true;   // data holds every value so far in the present kind
  bool reread = false;  // the values come from a second reading, in the final kind
  // A Utf8 column's texts, appended from the hot loop as the writer allows; data's TextList
  // takes them at the end.
  detail::TextListWriter texts{0, 0};
  detail::TextListAppender appender = texts.cursor();

  // Appends a text whose bytes up to `source_end` may be read; an empty one from nowhere.
  void append_text(std::string_view text, const char* source_end) {
    static constexpr char NOTHING[1] = {};
    if (text.data() == nullptr) {
      text = std::string_view(NOTHING, 0);
      source_end = NOTHING;
    }
    if (appender.fits(text.size())) {
      appender.put(text, source_end);
    } else {
      appender = texts.put_slow(appender, text, source_end);
    }
  }
};

// The columns as the records fill them: the first record makes them, later ones fill as many
// as it made. In the second reading, only the columns to be read again take values.
class Columns {
 public:
  Columns(std::size_t text_size, bool header, bool infer_types)
      : header_(header), infer_types_(infer_types), text_size_(text_size) {}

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
        states_.push_back(initial_state());
      }
    }
    if (in_record_ < states_.size()) {
      ColumnState& state = states_[in_record_];
      if (!second_ || state.reread) take(state, text, source_end);
    }
    ++in_record_;
  }

  // Ends a record that began at `byte` on `line` and ends at `end`; a record of no fields, a
  // blank line, is none.
  void end_record(std::uint64_t byte, std::uint64_t line, std::size_t end) {
    if (in_record_ == 0) return;
    if (first_) {
      first_ = false;
      if (header_) {
        if (!second_) states_.resize(names_.size(), initial_state());
        in_record_ = 0;
        return;
      }
    }
    if (in_record_ < states_.size()) {
      for (std::size_t column = in_record_; column < states_.size(); ++column) {
        ColumnState& state = states_[column];
        if (!second_ || state.reread) take(state, {}, nullptr);
      }
    }
    if (!second_) {
      ++rows_;
      if (rows_ == 1) reserve(byte, end);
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
      state.texts = detail::TextListWriter(0, 0);
      state.appender = state.texts.cursor();
      state.data = std::visit(
          [](const auto& data) -> lakehouse::ColumnData { return std::decay_t<decltype(data)>{}; },
          state.data);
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
      if (auto* texts = std::get_if<lakehouse::Utf8>(&state.data)) {
        texts->values = state.texts.finish(state.appender);
      } else if (!state.any) {
        // No value at all: texts, every one null.
        TextList empty;
        for (std::size_t row = 0; row < state.validity.size(); ++row) empty.push_back({});
        state.data = lakehouse::Utf8{std::move(empty)};
      }
      out.columns.push_back(
          lakehouse::Column{std::move(names_[column]), std::move(state.data),
                            std::vector<bool>(state.validity.begin(), state.validity.end())});
      state.validity = {};
    }
    return out;
  }

 private:
  // Room for as many rows as records as long as the first, [begin, end), would fill the rest of
  // the text: a column that grew by doubling would copy itself and fault in twice its memory.
  void reserve(std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    const std::size_t rows =
        std::min<std::size_t>((text_size_ - begin) / (end - begin) + 16, std::size_t{1} << 28);
    // Room a quarter over the estimate costs nothing until it is written.
    const std::size_t room = rows + rows / 4;
    for (ColumnState& state : states_) {
      state.validity.reserve(room);
      std::visit(
          [&](auto& data) {
            using Kind = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
              // The first record's text, at the writer's end, is the estimate's length.
              const auto first = static_cast<std::size_t>(state.appender.out - state.appender.base);
              state.appender = state.texts.reserve(state.appender, room, room * first);
            } else {
              data.values.reserve(room);
            }
          },
          state.data);
    }
  }

  [[nodiscard]] ColumnState initial_state() const {
    ColumnState state;
    if (!infer_types_) state.data = lakehouse::Utf8{};
    return state;
  }

  // Takes one value into its column, changing the column's kind when the value needs a wider
  // one: Int64, then Float64, then Utf8.
  static void take(ColumnState& state, std::string_view text, const char* source_end) {
    const bool present = !text.empty();
    for (;;) {
      if (auto* ints = std::get_if<lakehouse::Int64>(&state.data)) {
        std::optional<std::int64_t> value;
        if (present && !(value = int64_of(text, source_end))) {
          widen(state, lakehouse::Float64{});
          continue;
        }
        if (state.stored) {
          ints->values.push_back(value.value_or(0));
          state.validity.push_back(present);
        }
        break;
      }
      if (auto* doubles = std::get_if<lakehouse::Float64>(&state.data)) {
        std::optional<double> value;
        if (present && !(value = float64_of(text, source_end))) {
          widen(state, lakehouse::Utf8{});
          continue;
        }
        if (state.stored) {
          doubles->values.push_back(value.value_or(0.0));
          state.validity.push_back(present);
        }
        break;
      }
      if (state.stored) {
        state.append_text(text, source_end);
        state.validity.push_back(present);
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
    const std::size_t nulls = state.validity.size();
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
  bool first_ = true;
  bool second_ = false;
  std::size_t in_record_ = 0;  // fields of the record in hand so far
  std::vector<std::string> names_;
  std::vector<ColumnState> states_;
  std::uint64_t rows_ = 0;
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
      record();
    }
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

}  // namespace

CsvTable read_csv(std::string_view data, const CsvOptions& options) {
  check(options);
  CsvTable table;
  if (!is_valid_utf8(data)) {
    const std::size_t bad = first_invalid_utf8(data);
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < bad; ++i) {
      if (data[i] == '\n' || (data[i] == '\r' && data[i + 1] != '\n')) ++line;
    }
    table.problem = {CsvProblemKind::invalid_utf8, line, bad, 0};
    return table;
  }
  const std::size_t from = data.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  Columns columns(data.size(), options.header, options.infer_types);
  Reader reader(data, from, options, columns);
  reader.read();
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
