#include "data_etl_engine/ingest/csv_reader.hpp"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"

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

// The columns as the records fill them: the first record makes them, later ones fill as many
// as it made.
class Columns {
 public:
  explicit Columns(bool header) : header_(header) {}

  void field(std::string_view text) {
    if (first_) {
      if (header_) {
        names_.emplace_back(text);
      } else {
        names_.push_back("col_" + std::to_string(names_.size() + 1));
        texts_.emplace_back();
        texts_.back().push_back(text);
      }
    } else if (in_record_ < texts_.size()) {
      texts_[in_record_].push_back(text);
    }
    ++in_record_;
  }

  // Ends a record that began at `byte` on `line`; a record of no fields, a blank line, is none.
  void end_record(std::uint64_t byte, std::uint64_t line) {
    if (in_record_ == 0) return;
    if (first_) {
      first_ = false;
      if (header_) texts_.resize(names_.size());
      if (!header_) ++rows_;
    } else {
      ++rows_;
      if (in_record_ != texts_.size()) {
        if (ragged_ == 0) {
          ragged_byte_ = byte;
          ragged_line_ = line;
        }
        ++ragged_;
        for (std::size_t column = in_record_; column < texts_.size(); ++column) {
          texts_[column].push_back({});
        }
      }
    }
    in_record_ = 0;
  }

  [[nodiscard]] std::uint64_t rows() const noexcept { return rows_; }
  [[nodiscard]] std::uint64_t ragged() const noexcept { return ragged_; }
  [[nodiscard]] std::uint64_t ragged_byte() const noexcept { return ragged_byte_; }
  [[nodiscard]] std::uint64_t ragged_line() const noexcept { return ragged_line_; }

  // The batch: every column typed as its texts allow, an empty text a null.
  lakehouse::ColumnarBatch batch(bool infer_types) && {
    lakehouse::ColumnarBatch out(rows_);
    out.columns.reserve(texts_.size());
    for (std::size_t column = 0; column < texts_.size(); ++column) {
      TextList& texts = texts_[column];
      std::vector<bool> validity;
      validity.reserve(texts.size());
      bool any = false;
      for (const std::string_view text : texts) {
        validity.push_back(!text.empty());
        any = any || !text.empty();
      }
      lakehouse::Column typed{std::move(names_[column]), lakehouse::Utf8{}, {}};
      std::optional<NumberColumn<std::int64_t>> ints;
      std::optional<NumberColumn<double>> doubles;
      if (infer_types && any && (ints = parse_int64_column(texts))) {
        typed.data = lakehouse::Int64{std::move(ints->values)};
      } else if (infer_types && any && (doubles = parse_float64_column(texts))) {
        typed.data = lakehouse::Float64{std::move(doubles->values)};
      } else {
        typed.data = lakehouse::Utf8{std::move(texts)};
      }
      typed.validity = std::move(validity);
      out.columns.push_back(std::move(typed));
    }
    return out;
  }

 private:
  bool header_;
  bool first_ = true;
  std::size_t in_record_ = 0;  // fields of the record in hand so far
  std::vector<std::string> names_;
  std::vector<TextList> texts_;
  std::uint64_t rows_ = 0;
  std::uint64_t ragged_ = 0;
  std::uint64_t ragged_byte_ = 0;
  std::uint64_t ragged_line_ = 0;
};

// The records of a text, as csv.reader's states read them. Unquoted fields and quoted ones
// without a doubled quote or text after the closing one are views of the text; the others are
// put together in a buffer of their own.
class Reader {
 public:
  Reader(std::string_view text, std::size_t from, const CsvOptions& options, Columns& columns)
      : text_(text),
        at_(from),
        delimiter_(options.delimiter),
        quote_(options.quote),
        columns_(columns) {}

  void read() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n' || c == '\r') {  // a blank line
        line_end();
        continue;
      }
      record();
    }
  }

  // The quote left open at the end of the text, if one was.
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

  // One record, from a byte that is no line end to the end of its line or of the text.
  void record() {
    const std::uint64_t byte = at_;
    const std::uint64_t line = line_;
    for (;;) {
      // A field starts here. When it ends at a delimiter, another follows, even at the end of
      // the text ("a," is two fields).
      const bool at_delimiter = field();
      if (!at_delimiter) break;
    }
    columns_.end_record(byte, line);
    if (at_ < text_.size()) line_end();
  }

  // Reads one field from at_ and stops at what ends it: true at a delimiter, which it steps
  // over, false at a line end (left for the record) or the end of the text.
  bool field() {
    if (at_ < text_.size() && text_[at_] == quote_) return quoted_field();
    const std::size_t begin = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == delimiter_) {
        columns_.field(text_.substr(begin, at_ - begin));
        ++at_;
        return true;
      }
      if (c == '\n' || c == '\r') break;
      ++at_;
    }
    columns_.field(text_.substr(begin, at_ - begin));
    return false;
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
    // After the closing quote.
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
    own = true;
    const std::size_t rest = at_;
    bool delimited = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == delimiter_) {
        delimited = true;
        break;
      }
      if (c == '\n' || c == '\r') break;
      ++at_;
    }
    buffer_.append(text_.data() + rest, at_ - rest);
    columns_.field(buffer_);
    if (delimited) ++at_;
    return delimited;
  }

  // The field's last run, [run, end), and what the buffer holds before it.
  void emit(std::size_t run, std::size_t end, bool own) {
    if (!own) {
      columns_.field(text_.substr(run, end - run));
      return;
    }
    buffer_.append(text_.data() + run, end - run);
    columns_.field(buffer_);
  }

  // Counts the line ends in [from, to), inside a quoted field.
  void count_line_ends(std::size_t from, std::size_t to) noexcept {
    for (std::size_t i = from; i < to; ++i) {
      const char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) ++line_;
    }
  }

  std::string_view text_;
  std::size_t at_;
  char delimiter_;
  char quote_;
  Columns& columns_;
  std::uint64_t line_ = 1;
  std::string buffer_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> open_quote_;  // its byte and line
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
    const std::string_view before = data.substr(0, bad);
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == '\n' || (before[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')))
        ++line;
    }
    table.problem = {CsvProblemKind::invalid_utf8, line, bad, 0};
    return table;
  }
  const std::size_t from = data.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  Columns columns(options.header);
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
  table.row_count = columns.rows();
  table.batch = std::move(columns).batch(options.infer_types);
  return table;
}

}  // namespace data_etl_engine::ingest
