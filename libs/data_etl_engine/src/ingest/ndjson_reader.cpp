#include "data_etl_engine/ingest/ndjson_reader.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"
#include "detail/byte_search.hpp"
#include "detail/huge_pages.hpp"
#include "detail/json_tokenizer.hpp"
#include "detail/text_list_writer.hpp"

namespace data_etl_engine::ingest {
namespace {

// The last line feed of the `size` bytes at `from`, or null.
const char* last_line_feed(const char* from, std::size_t size) noexcept {
  for (const char* at = from + size; at != from;) {
    if (*--at == '\n') return at;
  }
  return nullptr;
}

// The line feeds of a text, marked a window at a time by the dispatched kernel, so that where a
// line ends is known before it is read: the reading of a line then need not wait for the line
// before to be read to its end, and the processor reads the two at once.
class LineFeeds {
 public:
  explicit LineFeeds(std::string_view text) : text_(text), mark_(detail::active_any_of_four()) {}

  // Marks from the text's start again.
  void restart() noexcept {
    marks_.fill(0);
    marked_ = false;
  }

  // The first line feed at or after `from`, or the text's size when there is none. One within
  // 64 bytes is found in the mask of those bytes, made of two, with no branch on which.
  __attribute__((always_inline)) std::size_t next(std::size_t from) {
    const std::size_t offset = from - base_;
    if (offset < WINDOW) {
      const std::size_t word = offset / 64;
      const unsigned shift = offset % 64;
      const std::uint64_t ahead =
          (marks_[word] >> shift) | ((marks_[word + 1] << 1) << (63 - shift));
      if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
    }
    return far(from);
  }

 private:
  static constexpr std::size_t WINDOW = 4096;
  // A window's masks and one more, of the block after it.
  static constexpr std::size_t WORDS = WINDOW / 64 + 1;

  // next() for a line feed that is not in the two masks from `from`, or out of the window marked.
  __attribute__((noinline)) std::size_t far(std::size_t from) {
    for (;;) {
      if (from >= text_.size()) return text_.size();
      if (!marked_ || from < base_ || from - base_ >= WINDOW) mark(from / WINDOW * WINDOW);
      const std::size_t offset = from - base_;
      if (const std::uint64_t here = marks_[offset / 64] >> (offset % 64); here != 0) {
        return from + static_cast<std::size_t>(std::countr_zero(here));
      }
      for (std::size_t word = offset / 64 + 1; word < WORDS; ++word) {
        if (marks_[word] != 0) {
          return base_ + word * 64 + static_cast<std::size_t>(std::countr_zero(marks_[word]));
        }
      }
      from = base_ + WORDS * 64;
    }
  }

  // Marks the window from `begin` and the block after it; masks past the text's end are empty.
  void mark(std::size_t begin) {
    const std::size_t size = std::min(WORDS * 64, text_.size() - begin);
    marks_.fill(0);
    mark_(text_.data() + begin, size, FEEDS, marks_.data());
    base_ = begin;
    marked_ = true;
    // The next window, asked for while this one is read: the marking stops and starts with the
    // reading, and the processor's own prefetcher loses the stream at every window.
    const std::size_t ahead_begin = std::min(text_.size(), begin + WORDS * 64);
    const std::size_t ahead = std::min(text_.size() - ahead_begin, WINDOW);
    for (std::size_t line = 0; line < ahead; line += 64) {
      __builtin_prefetch(text_.data() + ahead_begin + line);
    }
  }

  static constexpr detail::FourBytes FEEDS = {'\n', '\n', '\n', '\n'};
  std::string_view text_;
  detail::MarkAnyOfFour mark_;
  std::array<std::uint64_t, WORDS> marks_{};
  std::size_t base_ = 0;
  bool marked_ = false;
};

// A member's value as the columns take it: an integer that fits int64, any other number, or a
// text (a string's decoded text, any other value's JSON text as written).
enum class ValueKind : std::uint8_t { integer, number, text };

struct Value {
  ValueKind kind = ValueKind::text;
  std::int64_t integer = 0;
  double number = 0;
  // A string's decoded text or the value's JSON text: a view of the input, or else, when
  // `copied`, the place of a decoded string among the line's copies (which grow as the line is
  // read, so a view of them would not last).
  std::string_view text;
  bool copied = false;
  std::size_t copy_at = 0;
  std::size_t copy_size = 0;
};

// A column as the lines fill it, row by row: Int64 while every value is an integer, Float64
// while every one is a number (the integers so far turned into doubles, which is exact to the
// nearest, as reading their text would be), Utf8 from the first value of another kind. A
// column that turns Utf8 after holding numbers has lost their texts, and is filled again by a
// second reading.
class ColumnBuilder {
 public:
  // Takes the value of row `row`; the rows before it that had none are nulls. `source_end` is
  // where the bytes of the value's text may be read up to.
  void take(std::size_t row, const Value& value, std::string_view text, const char* source_end) {
    if (!stored_) return;
    fill_nulls(row);
    for (;;) {
      if (auto* ints = std::get_if<lakehouse::Int64>(&data_)) {
        if (value.kind == ValueKind::integer) {
          ints->values.push_back(value.integer);
          break;
        }
        if (value.kind == ValueKind::number) {
          lakehouse::Float64 doubles;
          doubles.values.reserve(ints->values.capacity());
          for (const std::int64_t integer : ints->values) {
            doubles.values.push_back(static_cast<double>(integer));
          }
          data_ = std::move(doubles);
          continue;
        }
        if (!to_texts()) return;
        continue;
      }
      if (auto* doubles = std::get_if<lakehouse::Float64>(&data_)) {
        if (value.kind == ValueKind::integer) {
          doubles->values.push_back(static_cast<double>(value.integer));
          break;
        }
        if (value.kind == ValueKind::number) {
          doubles->values.push_back(value.number);
          break;
        }
        if (!to_texts()) return;
        continue;
      }
      append_text(text, source_end);
      break;
    }
    flag(true);
    ++present_;
  }

  // Takes the value of row `row` straight from a line still being read, when that needs neither
  // a change of the column's kind nor room it has not got; false, having taken nothing, when it
  // does. undo() takes the value back if the line turns out invalid. Only for a column that has
  // not lost its texts.
  __attribute__((always_inline)) bool try_take(std::size_t row, ValueKind kind,
                                               std::int64_t integer, double number,
                                               std::string_view text, const char* source_end) {
    fill_nulls(row);
    if (auto* ints = std::get_if<lakehouse::Int64>(&data_)) {
      if (kind != ValueKind::integer || ints->values.size() == ints->values.capacity()) {
        return false;
      }
      ints->values.push_back(integer);
    } else if (auto* doubles = std::get_if<lakehouse::Float64>(&data_)) {
      if (kind == ValueKind::text || doubles->values.size() == doubles->values.capacity()) {
        return false;
      }
      doubles->values.push_back(kind == ValueKind::integer ? static_cast<double>(integer) : number);
    } else {
      if (!appender_.fits(text.size())) return false;
      appender_.put(text, source_end);
      last_size_ = text.size();
    }
    flag(true);
    ++present_;
    return true;
  }

  // Takes back the value try_take took last.
  void undo() noexcept {
    if (auto* ints = std::get_if<lakehouse::Int64>(&data_)) {
      ints->values.pop_back();
    } else if (auto* doubles = std::get_if<lakehouse::Float64>(&data_)) {
      doubles->values.pop_back();
    } else {
      appender_.out -= last_size_;
      --appender_.ends;
    }
    if (nulls_) validity_.pop_back();
    --taken_;
    --present_;
  }

  // Room for `rows` rows in all, texts `text_slack` times as long as those so far: a column that
  // grew by doubling would copy itself and fault in twice its memory.
  void reserve(std::size_t rows, double text_slack) {
    if (rows <= taken_ || !stored_) return;
    std::visit(
        [&](auto& data) {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
            const auto so_far = static_cast<double>(appender_.out - appender_.base) /
                                static_cast<double>(taken_ == 0 ? 1 : taken_);
            const std::size_t more = rows - taken_;
            appender_ = texts_.reserve(
                appender_, more,
                static_cast<std::size_t>(so_far * text_slack * static_cast<double>(more)));
          } else if (data.values.capacity() < rows) {
            data.values.reserve(rows);
            detail::advise_huge_pages(data.values.data(), rows * sizeof(data.values[0]));
          }
        },
        data_);
  }

  // Makes the column `rows` long, nulls at the end.
  void finish(std::size_t rows) { fill_nulls(rows); }

  // Whether the column turned Utf8 after holding numbers, whose texts it needs again.
  [[nodiscard]] bool lost_texts() const noexcept { return !stored_; }
  [[nodiscard]] bool rereading() const noexcept { return rereading_; }

  // Starts the second reading of a column that lost its texts: empty, and Utf8 from the start.
  void start_rereading() {
    *this = ColumnBuilder();
    data_ = lakehouse::Utf8{};
    rereading_ = true;
  }

  lakehouse::Column column(std::string name) && {
    if (auto* texts = std::get_if<lakehouse::Utf8>(&data_)) {
      texts->values = texts_.finish(appender_);
    } else if (present_ == 0) {
      // No value at all: texts, every one null.
      TextList empty;
      for (std::size_t row = 0; row < taken_; ++row) empty.push_back({});
      data_ = lakehouse::Utf8{std::move(empty)};
    }
    std::vector<bool> flags = nulls_ ? std::vector<bool>(validity_.begin(), validity_.end())
                                     : std::vector<bool>(taken_, true);
    return lakehouse::Column{std::move(name), std::move(data_), std::move(flags)};
  }

 private:
  // From here on the column is texts. A column that holds no value yet turns as it is (its
  // nulls become empty texts); one that holds numbers stops taking values, for the second
  // reading to fill it. False then.
  bool to_texts() {
    const std::size_t rows = taken_;
    data_ = lakehouse::Utf8{};
    if (present_ != 0) {
      stored_ = false;
      return false;
    }
    for (std::size_t row = 0; row < rows; ++row) append_text({}, nullptr);
    return true;
  }

  // Nulls for the rows before `rows` that had no value. The check is inline, since nearly every
  // value follows the last; the nulls are put in out of line.
  void fill_nulls(std::size_t rows) {
    if (taken_ < rows) put_nulls(rows);
  }

  __attribute__((noinline)) void put_nulls(std::size_t rows) {
    const std::size_t count = rows - taken_;
    std::visit(
        [&](auto& data) {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
            for (std::size_t row = 0; row < count; ++row) append_text({}, nullptr);
          } else {
            data.values.resize(data.values.size() + count);
          }
        },
        data_);
    if (!nulls_) {
      nulls_ = true;
      validity_.assign(taken_, 1);
    }
    validity_.resize(validity_.size() + count, 0);
    taken_ = rows;
  }

  // Counts a value in, with its flag once there has been a null.
  __attribute__((always_inline)) void flag(bool present) {
    if (nulls_) validity_.push_back(present ? 1 : 0);
    ++taken_;
  }

  // Appends a text whose bytes up to `source_end` may be read; an empty one from nowhere.
  void append_text(std::string_view text, const char* source_end) {
    detail::put_text(texts_, appender_, text, source_end);
  }

  lakehouse::ColumnData data_ = lakehouse::Int64{};
  // A byte a flag, kept only from the first null on.
  std::vector<std::uint8_t> validity_;
  std::size_t taken_ = 0;      // rows so far, nulls included
  bool nulls_ = false;         // validity_ holds a flag per row
  std::size_t present_ = 0;    // the values taken, nulls not counted
  bool stored_ = true;         // data_ holds every value so far
  bool rereading_ = false;     // filled by the second reading
  std::size_t last_size_ = 0;  // the bytes of the text try_take took last
  detail::TextListWriter texts_{0, 0};
  detail::TextListAppender appender_ = texts_.cursor();
};

// The keys asked for, each once: a name is looked up by its hash, or compared with each of a few
// keys, so that neither a long key nor many keys cost more than the name's bytes.
class Keys {
 public:
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t FEW = 8;

  explicit Keys(std::span<const std::string_view> keys) {
    for (std::size_t column = 0; column < keys.size(); ++column) {
      std::size_t slot = find(keys[column]);
      if (slot == NONE) {
        slot = unique_.size();
        unique_.push_back(keys[column]);
        if (unique_.size() > FEW) {
          if (by_name_.empty()) {
            for (std::size_t k = 0; k < unique_.size(); ++k) by_name_.emplace(unique_[k], k);
          } else {
            by_name_.emplace(keys[column], slot);
          }
        }
      }
      slot_of_column_.push_back(slot);
    }
  }

  // Whether `name` is the key of `slot`.
  [[nodiscard]] bool is(std::size_t slot, std::string_view name) const noexcept {
    return unique_[slot].size() == name.size() &&
           detail::same_bytes(unique_[slot].data(), name.data(), name.size());
  }

  // The slot of the key equal to `name`, or NONE.
  [[nodiscard]] std::size_t find(std::string_view name) const {
    if (unique_.size() <= FEW) {
      for (std::size_t slot = 0; slot < unique_.size(); ++slot) {
        if (is(slot, name)) return slot;
      }
      return NONE;
    }
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? NONE : found->second;
  }

  [[nodiscard]] std::size_t slots() const noexcept { return unique_.size(); }
  [[nodiscard]] const std::vector<std::size_t>& slot_of_column() const noexcept {
    return slot_of_column_;
  }

 private:
  std::vector<std::string_view> unique_;
  std::unordered_map<std::string_view, std::size_t> by_name_;
  std::vector<std::size_t> slot_of_column_;
};

// Reads the lines of a text, each as one JSON object, and gives each valid one's values to the
// columns.
class Reader {
 public:
  Reader(std::string_view text, const Keys& keys, std::vector<ColumnBuilder>& columns)
      : text_(text),
        keys_(keys),
        columns_(columns),
        values_(keys.slots()),
        line_of_value_(keys.slots(), NO_LINE) {
    // A slot's columns, for handing a value to each.
    columns_of_slot_.resize(keys.slots());
    for (std::size_t column = 0; column < keys.slot_of_column().size(); ++column) {
      columns_of_slot_[keys.slot_of_column()[column]].push_back(column);
    }
    // Most slots have one column, reached without the list.
    only_column_of_slot_.resize(keys.slots(), nullptr);
    for (std::size_t slot = 0; slot < keys.slots(); ++slot) {
      if (columns_of_slot_[slot].size() == 1) {
        only_column_of_slot_[slot] = &columns_[columns_of_slot_[slot][0]];
      }
    }
    pending_.resize(columns_.size());
  }

  // Reads every line. With `rereading`, only the columns that need it take values. The text is
  // marked for the tokenizer a part of whole lines at a time, some tens of KiB (or one longer
  // line), so that the marks stay in the cache and a short line costs no call of its own.
  void read(bool rereading) {
    rows_ = 0;
    line_of_value_.assign(line_of_value_.size(), NO_LINE);
    feeds_.restart();
    std::uint64_t line_number = 0;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t begin = 0;
    while (begin < size) {
      std::size_t part_end = size;
      if (size - begin > PART) {
        const char* const last = last_line_feed(text + begin, PART);
        const void* const next =
            last != nullptr ? last : std::memchr(text + begin + PART, '\n', size - begin - PART);
        if (next != nullptr) {
          part_end = static_cast<std::size_t>(static_cast<const char*>(next) - text) + 1;
        }
      }
      // The last part is cut before its last PADDING bytes, where it can be: the lines of every
      // part with that much text after it are read with no check of the room to read ahead.
      if (part_end == size && size - begin > PADDING) {
        if (const char* const last = last_line_feed(text + begin, size - begin - PADDING)) {
          part_end = static_cast<std::size_t>(last - text) + 1;
        }
      }
      // Marked only if a line of the part is read by the general reading: lines of the learnt
      // shape read their strings themselves.
      const std::string_view part = text_.substr(begin, part_end - begin);
      json_.reset_unmarked(part);
      while (begin < part_end) {
        if (direct_) {
          begin = shaped_lines(rereading, line_number, begin, part_end);
          if (begin >= part_end) break;
        }
        ++line_number;
        // Spaces, tabs and carriage returns before anything else; a line of them alone is blank.
        std::size_t at = begin;
        while (at < part_end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
        if (at == part_end) break;
        if (text[at] == '\n') {
          begin = at + 1;
          continue;
        }
        begin = line(rereading, line_number, begin, at, part_end);
      }
      begin = part_end;
    }
  }

  [[nodiscard]] std::uint64_t rows() const noexcept { return rows_; }
  [[nodiscard]] std::uint64_t invalid_lines() const noexcept { return invalid_lines_; }
  [[nodiscard]] std::uint64_t first_invalid_line() const noexcept { return first_invalid_line_; }

 private:
  struct Gap;
  struct ShapeView;

  static constexpr std::uint64_t NO_LINE = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::size_t PART = 32 << 10;
  // How far past a part's end the shape's reading of its lines may read.
  static constexpr std::size_t PADDING = 16;

  // One line that is not blank, from `begin`, its first byte that is no white space at `at`;
  // returns where the next line begins. A line of the last shape is read with the tokenizer on
  // the rest of the part, no search for its end first: its bytes between values hold no line
  // feed, nor do its strings and numbers, and a nested value is searched for one; after it a
  // line feed (or CR LF, or the end of the text) must come. Any other line is found whole and
  // read by the general reading.
  std::size_t line(bool rereading, std::uint64_t line_number, std::size_t begin, std::size_t at,
                   std::size_t part_end) {
    touched_.clear();
    copies_.clear();
    const char* const text = text_.data();
    const char* const start = text + at;
    json_.restrict_to(text_.substr(at, part_end - at));
    const bool direct = direct_;
    std::size_t pending = 0;
    std::size_t next =
        next_line_after(direct ? shaped<true, false>(text + part_end, rereading, pending)
                               : shaped<false, false>(text + part_end, rereading, pending));
    bool valid = next != 0;
    if (direct && !valid) {
      for (std::size_t k = 0; k < pending; ++k) pending_[k]->undo();
    }
    const bool taken = direct && valid;
    if (!valid) {
      // Found whole and read again from the start, with nothing kept of the try.
      for (const std::size_t slot : touched_) line_of_value_[slot] = NO_LINE;
      touched_.clear();
      copies_.clear();
      const void* const feed = std::memchr(text + begin, '\n', part_end - begin);
      const std::size_t end = feed == nullptr
                                  ? part_end
                                  : static_cast<std::size_t>(static_cast<const char*>(feed) - text);
      next = end + 1;
      const std::string_view line = line_between(text_, begin, end);
      json_.restrict_to(line);
      json_.seek(start);
      valid = object();
      if (valid) learn(start, line.data() + line.size());
    }
    if (valid) {
      if (!taken) take_values(rereading);
    } else if (!rereading) {
      ++invalid_lines_;
      if (first_invalid_line_ == 0) first_invalid_line_ = line_number;
    }
    ++rows_;
    if (rows_ == 1 || rows_ == REFINED) reserve(next);
    return next;
  }

  // Lines of the last shape from `begin` on, while they keep it, where it gives each key one
  // value at most: each is read and its values taken in one loop that keeps its state in
  // registers from line to line, with none of the general reading's work for a line. Returns
  // where the first line of another shape (or a blank one) begins, or the part's end; counts
  // the lines read in `line_number`.
  std::size_t shaped_lines(bool rereading, std::uint64_t& line_number, std::size_t begin,
                           std::size_t part_end) {
    return text_.size() - part_end >= PADDING
               ? shaped_lines<true>(rereading, line_number, begin, part_end)
               : shaped_lines<false>(rereading, line_number, begin, part_end);
  }

  // PADDED: the part has PADDING bytes of text after it, and ends with a line feed.
  template <bool PADDED>
  std::size_t shaped_lines(bool rereading, std::uint64_t& line_number, std::size_t begin,
                           std::size_t part_end) {
    const char* const text = text_.data();
    json_.restrict_to(text_.substr(begin, part_end - begin));
    const ShapeView shape = shape_view(rereading);
    while (begin < part_end) {
      // A line that opens with white space, or a blank one, goes the general way.
      if (static_cast<unsigned char>(text[begin]) <= ' ') return begin;
      // The next line begins after the first line feed, whatever this line holds: a line read
      // as the shape holds none before its end, and one that is not goes the general way.
      const std::size_t feed = feeds_.next(begin);
      const std::size_t next = feed == text_.size() ? feed : feed + 1;
      std::size_t pending = 0;
      if (next_line_after(shaped<true, PADDED>(text + begin, text + part_end, rereading, shape,
                                               pending)) != next) {
        for (std::size_t k = 0; k < pending; ++k) pending_[k]->undo();
        return begin;
      }
      ++line_number;
      ++rows_;
      if (rows_ == REFINED) reserve(next);
      begin = next;
    }
    return begin;
  }

  // Where the next line begins when a line read as the shape ends at `after`, the end of its
  // last run: past its line feed (or CR LF), or at the end of the text; 0 when anything else
  // follows, or `after` is null, and the line is not of the shape.
  [[nodiscard]] std::size_t next_line_after(const char* after) const noexcept {
    if (after == nullptr) return 0;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    const auto end = static_cast<std::size_t>(after - text);
    if (end == size) return end;
    if (text[end] == '\n') return end + 1;
    if (text[end] == '\r' && (end + 1 == size || text[end + 1] == '\n')) {
      return std::min(end + 2, size);
    }
    return 0;
  }

  // After the first row and after this many, the columns' room is sized again.
  static constexpr std::uint64_t REFINED = 4096;

  // Room in every column for as many rows as lines like those so far, which end before `end`,
  // would fill the text with, and a quarter more (which costs nothing until it is written).
  // The first line says least, so its room is the more generous: once a column has grown into
  // a second block, the next call finds no kept block of the first one's size.
  void reserve(std::size_t end) {
    const double per_row = static_cast<double>(end) / static_cast<double>(rows_);
    const double expected = static_cast<double>(text_.size()) / per_row + 16;
    const double slack = rows_ == 1 ? 1.5 : 1.25;
    const auto rows =
        static_cast<std::size_t>(std::min(expected * slack, double{std::size_t{1} << 28}));
    for (ColumnBuilder& column : columns_) column.reserve(rows, rows_ == 1 ? 2.0 : 1.0);
  }

  // One JSON object, which must make up the whole line but for white space.
  bool object() {
    spans_.clear();
    if (!json_.consume('{')) return false;
    json_.skip_white_space();
    if (!json_.consume('}')) {
      for (std::size_t member = 0;; ++member) {
        std::string_view name;
        if (!json_.name(name)) return false;
        // Lines mostly have their members in one order: the slot the member in this place had
        // on the line before is tried first.
        if (member == guesses_.size()) guesses_.push_back(Keys::NONE);
        std::size_t slot = guesses_[member];
        if (slot == Keys::NONE || !keys_.is(slot, name)) {
          slot = keys_.find(name);
          guesses_[member] = slot;
        }
        const char* const begin = json_.position();
        if (slot == Keys::NONE) {
          if (!skip()) return false;
        } else if (!value(slot)) {
          return false;
        }
        spans_.push_back({begin, json_.position(), slot});
        json_.skip_white_space();
        if (json_.consume(',')) {
          json_.skip_white_space();
          continue;
        }
        if (json_.consume('}')) break;
        return false;
      }
    }
    json_.skip_white_space();
    return json_.at_end();
  }

  // Reads a line of the shape learnt last, from where the tokenizer stands, no further than
  // `limit`: its bytes between the values must be those of the shape, byte for byte, and then
  // each value is read where the shape has one, as the general reading reads it. Since those
  // bytes were read and found valid, a line that has them and valid values is valid: nothing
  // between the values needs reading again. Returns where the shape's last bytes end, or null at
  // the first difference, for the general reading to take over.
  // DIRECT, for a shape that gives each key one value at most: each value goes straight to its
  // columns, pending until the line is known valid, instead of waiting in values_ for the line's
  // end; a value the columns cannot take so (one that would change a column's kind) is a
  // difference too.
  // PADDED, for a line of a part that ends with a line feed and has PADDING bytes of text after
  // it: no place up to the line feed is checked against the room to read ahead, nor a plain
  // string's or a short number's end against `limit`, which the line feed comes before.
  // `pending` counts the columns given a value of the line so far, which pending_ lists (each
  // once at most, as the shape gives each key one value at most).
  template <bool DIRECT, bool PADDED>
  __attribute__((always_inline)) const char* shaped(const char* limit, bool rereading,
                                                    std::size_t& pending) {
    if (shape_.empty()) return nullptr;
    return shaped<DIRECT, PADDED>(json_.position(), limit, rereading, shape_view(rereading),
                                  pending);
  }

  // A line of a shape that is not empty, from `at`.
  template <bool DIRECT, bool PADDED>
  __attribute__((always_inline)) const char* shaped(const char* at, const char* limit,
                                                    bool rereading, const ShapeView shape,
                                                    std::size_t& pending) {
    const auto [gaps, takers, values, bytes, text_end, readable_end] = shape;
    for (std::size_t step = 0; step < values; ++step) {
      const Gap& gap = gaps[step];
      if (!gap.matches<PADDED>(at, bytes, limit, text_end)) return nullptr;
      const char* const value_begin = at + gap.size;
      if constexpr (DIRECT) {
        // A plain string or a short unsigned integer, the commonest values, read here with the
        // place kept in a register: through the tokenizer it goes to memory and back with each
        // value, and a line's values are read one after another, each from where the last ended.
        if ((PADDED || value_begin < limit) && *value_begin == '"') {
          const char* const close =
              detail::JsonTokenizer::plain_string_end<PADDED>(value_begin + 1, text_end);
          if ((PADDED || close < limit) && *close == '"') {
            const std::string_view text(value_begin + 1,
                                        static_cast<std::size_t>(close - value_begin - 1));
            if (!take_at(takers[step], gap.slot, ValueKind::text, 0, text, text_end, rereading,
                         pending)) {
              return nullptr;
            }
            at = close + 1;
            continue;
          }
        }
        if (gap.slot == Keys::NONE) {
          const char* const after =
              detail::JsonTokenizer::short_unsigned_end<PADDED>(value_begin, readable_end);
          if (after != nullptr && (PADDED || after <= limit)) {
            at = after;
            continue;
          }
        }
        std::uint64_t magnitude = 0;
        const char* after = nullptr;
        if (gap.slot != Keys::NONE &&
            detail::JsonTokenizer::short_unsigned_at<PADDED>(value_begin, readable_end, magnitude,
                                                             after) &&
            (PADDED || after <= limit)) {
          // At most 15 digits: an Int64 always.
          if (!take_at(takers[step], gap.slot, ValueKind::integer,
                       static_cast<std::int64_t>(magnitude),
                       std::string_view(value_begin, static_cast<std::size_t>(after - value_begin)),
                       text_end, rereading, pending)) {
            return nullptr;
          }
          at = after;
          continue;
        }
      }
      json_.seek(value_begin);
      if (gap.slot == Keys::NONE) {
        if (!skip()) return nullptr;
      } else if (DIRECT ? !take_value(gap.slot, rereading, pending) : !value(gap.slot)) {
        return nullptr;
      }
      at = json_.position();
      // Only a nested value can hold white space, and so a line feed.
      if (static_cast<unsigned char>(*value_begin | 0x20) == '{' &&
          std::memchr(value_begin, '\n', static_cast<std::size_t>(at - value_begin)) != nullptr) {
        return nullptr;
      }
    }
    const Gap& last = gaps[values];
    if (!last.matches<PADDED>(at, bytes, limit, text_end)) return nullptr;
    return at + last.size;
  }

  // The value of a member asked for, which comes next, straight to the slot's columns.
  __attribute__((always_inline)) bool take_value(std::size_t slot, bool rereading,
                                                 std::size_t& pending) {
    ValueKind kind = ValueKind::text;
    std::int64_t integer = 0;
    double number = 0;
    std::string_view text;
    bool null = false;
    if (!read_value(kind, integer, number, text, null)) return false;
    if (null) return true;  // nothing to take
    // A decoded copy lasts until the next string: it is taken now.
    const char* const source_end =
        json_.views_input(text) ? text_.data() + text_.size() : text.data() + text.size();
    return take(slot, kind, integer, number, text, source_end, rereading, pending);
  }

  // A plain string or a short integer of the shape's member whose one taking column is `taker`,
  // or of `slot`'s columns when it has none.
  __attribute__((always_inline)) bool take_at(ColumnBuilder* taker, std::size_t slot,
                                              ValueKind kind, std::int64_t integer,
                                              std::string_view text, const char* source_end,
                                              bool rereading, std::size_t& pending) {
    if (taker != nullptr) {
      if (!taker->try_take(rows_, kind, integer, 0, text, source_end)) return false;
      pending_[pending++] = taker;
      return true;
    }
    return slot == Keys::NONE || take(slot, kind, integer, 0, text, source_end, rereading, pending);
  }

  // A value read, straight to the slot's columns.
  __attribute__((always_inline)) bool take(std::size_t slot, ValueKind kind, std::int64_t integer,
                                           double number, std::string_view text,
                                           const char* source_end, bool rereading,
                                           std::size_t& pending) {
    if (ColumnBuilder* const only = only_column_of_slot_[slot]) {
      if ((rereading && !only->rereading()) || only->lost_texts()) return true;
      if (!only->try_take(rows_, kind, integer, number, text, source_end)) return false;
      pending_[pending++] = only;
      return true;
    }
    for (const std::size_t index : columns_of_slot_[slot]) {
      ColumnBuilder& column = columns_[index];
      if ((rereading && !column.rereading()) || column.lost_texts()) continue;
      if (!column.try_take(rows_, kind, integer, number, text, source_end)) return false;
      pending_[pending++] = &column;
    }
    return true;
  }

  // A value not asked for, checked and thrown away: a string or a number straight, anything
  // else (with its nesting) by the tokenizer's skip.
  bool skip() {
    if (json_.at_end()) return false;
    const char first = json_.peek();
    if (first == '"') {
      std::string_view ignored;
      return json_.string(ignored);
    }
    if (first == '-' || (first >= '0' && first <= '9')) {
      bool is_unsigned = false;
      std::uint64_t magnitude = 0;
      return json_.number(is_unsigned, magnitude);
    }
    return json_.skip_value();
  }

  // Keeps the shape of a valid line that the general reading read from `start` to `line_end`:
  // the bytes around its values, and the slot of each (NONE for a member not asked for).
  void learn(const char* start, const char* line_end) {
    shape_.clear();
    shape_bytes_.clear();
    direct_ = true;
    const char* at = start;
    for (const Span& span : spans_) {
      // A key given twice in the line keeps the last value: its values wait for the line's end.
      if (span.slot != Keys::NONE) {
        for (const Gap& gap : shape_) direct_ = direct_ && gap.slot != span.slot;
      }
      const auto size = static_cast<std::size_t>(span.begin - at);
      shape_.emplace_back(shape_bytes_.size(), std::string_view(at, size), span.slot);
      shape_bytes_.append(at, size);
      at = span.end;
    }
    const auto size = static_cast<std::size_t>(line_end - at);
    shape_.emplace_back(shape_bytes_.size(), std::string_view(at, size), Keys::NONE);
    shape_bytes_.append(at, size);
  }

  // The value of a member asked for, which comes next: it replaces an earlier one of the same
  // name in the line, and a null takes it away.
  bool value(std::size_t slot) {
    // Written in place, field by field: a Value built aside and copied in goes through memory
    // in pieces of other sizes than it was written in, and stalls every member.
    Value& value = values_[slot];
    value.copied = false;
    bool null = false;
    if (!read_value(value.kind, value.integer, value.number, value.text, null)) return false;
    if (null) {
      if (line_of_value_[slot] == rows_) line_of_value_[slot] = NO_LINE;  // a null wins too
      return true;
    }
    if (!json_.views_input(value.text)) {
      // The tokenizer's decoded copy, which the next string replaces: kept with the line's.
      value.copied = true;
      value.copy_at = copies_.size();
      value.copy_size = value.text.size();
      copies_.append(value.text);
    }
    if (line_of_value_[slot] != rows_) {
      line_of_value_[slot] = rows_;
      touched_.push_back(slot);
    }
    return true;
  }

  // The value that comes next, read into the references: its kind, its integer or number, and
  // its text (a string's decoded text, which may be the tokenizer's copy, or any other value's
  // JSON text as written), or `null`. False when it is no valid value.
  __attribute__((always_inline)) bool read_value(ValueKind& kind, std::int64_t& integer,
                                                 double& number, std::string_view& text,
                                                 bool& null) {
    if (json_.at_end()) return false;
    const char* const start = json_.position();
    const char first = json_.peek();
    if (first == '"') {
      kind = ValueKind::text;
      return json_.string(text);  // straight into `text`, for the reason value() gives
    }
    if (first == '-' || (first >= '0' && first <= '9')) {
      bool is_unsigned = false;
      std::uint64_t magnitude = 0;
      if (!json_.number(is_unsigned, magnitude)) return false;
      text = std::string_view(start, static_cast<std::size_t>(json_.position() - start));
      kind = number_kind(text, is_unsigned, magnitude, integer, number);
      return true;
    }
    if (first == 'n') {
      null = true;
      return json_.consume("null");
    }
    if (!json_.skip_value()) return false;
    kind = ValueKind::text;
    text = std::string_view(start, static_cast<std::size_t>(json_.position() - start));
    return true;
  }

  // A number's kind, and its value as `integer` or `number`, from its text as written (which
  // the grammar has checked) and what the tokenizer read of it.
  static ValueKind number_kind(std::string_view text, bool is_unsigned, std::uint64_t magnitude,
                               std::int64_t& integer, double& number) {
    if (is_unsigned) {
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        integer = static_cast<std::int64_t>(magnitude);
        return ValueKind::integer;
      }
      number = static_cast<double>(magnitude);  // an exact integer, rounded once
      return ValueKind::number;
    }
    if (text.find_first_of(".eE") == std::string_view::npos) {
      if (const auto read = parse_int64(text)) {
        integer = *read;
        return ValueKind::integer;
      }
    }
    number = parse_float64(text).value_or(0.0);
    return ValueKind::number;
  }

  // Gives the values of a valid line to their columns.
  void take_values(bool rereading) {
    for (const std::size_t slot : touched_) {
      // Taken away by a null, or a slot given a value again after one: taken once.
      if (line_of_value_[slot] != rows_) continue;
      line_of_value_[slot] = NO_LINE;
      const Value& value = values_[slot];
      std::string_view text = value.text;
      const char* source_end = text_.data() + text_.size();
      if (value.copied) {
        text = std::string_view(copies_).substr(value.copy_at, value.copy_size);
        source_end = copies_.data() + copies_.size();
      }
      for (const std::size_t column : columns_of_slot_[slot]) {
        ColumnBuilder& builder = columns_[column];
        if (rereading && !builder.rereading()) continue;
        builder.take(rows_, value, text, source_end);
      }
    }
  }

  std::string_view text_;
  LineFeeds feeds_{text_};
  const Keys& keys_;
  std::vector<ColumnBuilder>& columns_;
  std::vector<std::vector<std::size_t>> columns_of_slot_;
  std::vector<ColumnBuilder*> only_column_of_slot_;  // null for a slot of several columns
  detail::JsonTokenizer json_;
  std::vector<Value> values_;                 // each slot's value in the line read last
  std::vector<std::uint64_t> line_of_value_;  // the row each slot's value is of
  std::vector<std::size_t> touched_;          // the slots given a value in this line, in order
  std::string copies_;                        // the line's decoded strings
  std::vector<std::size_t> guesses_;          // by a member's place, the slot it had last
  // Where each member's value of the line lies, and its slot, as the general reading found them.
  struct Span {
    const char* begin;
    const char* end;
    std::size_t slot;
  };
  std::vector<Span> spans_;
  // The shape learnt last: a run of shape_bytes_ before each value, with the value's slot, and
  // the run after the last value.
  struct Gap {
    std::size_t at;
    std::size_t size;
    std::size_t slot;
    // A run of at most 16 bytes, in_words, is compared as one vector of 16 bytes, `pattern`, of
    // which `mask` has a bit for each of the run's: a line's bytes are compared with one load
    // and no branch on the run's size.
    bool in_words = false;
    std::uint32_t mask = 0;
    alignas(16) char pattern[16] = {};

    Gap(std::size_t at_, std::string_view run, std::size_t slot_)
        : at(at_), size(run.size()), slot(slot_), in_words(!run.empty() && run.size() <= 16) {
      if (!in_words) return;
      std::memcpy(pattern, run.data(), run.size());
      mask = (std::uint32_t{1} << run.size()) - 1;
    }

    // Whether the line's bytes from `from` are the run, which must end by `limit`; `bytes` are
    // the shape's, and the text may be read up to `text_end`. PADDED: 16 bytes may be read from
    // `from`.
    template <bool PADDED>
    [[nodiscard]] bool matches(const char* from, const char* bytes, const char* limit,
                               const char* text_end) const noexcept {
      // With 16 bytes readable the vector may reach past `limit`; but a run that matches holds
      // no line feed, and so cannot reach past the part's last byte, which is one.
#if defined(__SSE2__)
      if (in_words && (PADDED || text_end - from >= 16)) {
        return (detail::same_bytes_of_16(from, pattern) & mask) == mask;
      }
#else
      (void)text_end;
#endif
      return static_cast<std::size_t>(limit - from) >= size &&
             detail::same_bytes(from, bytes + at, size);
    }
  };
  std::vector<Gap> shape_;
  std::string shape_bytes_;
  // The learnt shape as its lines' reading takes it, looked up once for all of them: a column's
  // texts are bytes the compiler must take to be the shape's too, and would make it look the
  // shape up again after each.
  // With, for each value, the one column that takes it in this reading: null for a member not
  // asked for, one whose column does not take values now, and one of several columns, which
  // take() sees to.
  struct ShapeView {
    const Gap* gaps;
    ColumnBuilder* const* takers;
    std::size_t values;
    const char* bytes;
    const char* text_end;
    const char* readable_end;
  };
  std::vector<ColumnBuilder*> takers_;

  ShapeView shape_view(bool rereading) {
    takers_.assign(shape_.size(), nullptr);
    for (std::size_t step = 0; step + 1 < shape_.size(); ++step) {
      const std::size_t slot = shape_[step].slot;
      if (slot == Keys::NONE) continue;
      ColumnBuilder* const only = only_column_of_slot_[slot];
      if (only != nullptr && !(rereading && !only->rereading()) && !only->lost_texts()) {
        takers_[step] = only;
      }
    }
    return {shape_.data(),
            takers_.data(),
            shape_.size() - 1,
            shape_bytes_.data(),
            text_.data() + text_.size(),
            json_.readable_end()};
  }
  bool direct_ = false;  // the shape gives each key one value at most
  // The columns given a value of the line so far, as many as the reading's count says.
  std::vector<ColumnBuilder*> pending_;
  std::uint64_t rows_ = 0;
  std::uint64_t invalid_lines_ = 0;
  std::uint64_t first_invalid_line_ = 0;
};

}  // namespace

NdjsonTable read_ndjson(std::string_view data, std::span<const std::string_view> keys) {
  const Keys lookup(keys);
  std::vector<ColumnBuilder> columns(keys.size());
  Reader reader(data, lookup, columns);
  reader.read(false);
  // A column that turned Utf8 after holding numbers is read once more, as texts: at most one
  // more pass, however many columns need it.
  bool again = false;
  for (ColumnBuilder& column : columns) {
    if (!column.lost_texts()) continue;
    column.start_rereading();
    again = true;
  }
  if (again) reader.read(true);
  NdjsonTable table;
  table.row_count = reader.rows();
  table.invalid_lines = reader.invalid_lines();
  table.first_invalid_line = reader.first_invalid_line();
  table.batch = lakehouse::ColumnarBatch(table.row_count);
  table.batch.columns.reserve(keys.size());
  for (std::size_t column = 0; column < keys.size(); ++column) {
    columns[column].finish(table.row_count);
    table.batch.columns.push_back(std::move(columns[column]).column(std::string(keys[column])));
  }
  return table;
}

}  // namespace data_etl_engine::ingest
