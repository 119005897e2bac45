// read_csv on arbitrary bytes against the rules written plainly (tests/csv_reader_model.hpp,
// which reads line by line as Python's csv.reader does): the same records and fields, the same
// counts and the same problem, for a header and without, with one of three dialects chosen by
// the first byte. Typed, each column's kind and values against what text.hpp's number readers
// (tested against their own models) make of the model's fields: the reader types a column as it
// goes, and reads the text again for a column that had to change kind after holding values.
//
// Limits: max_len 2048. Why no input up to it can pass -timeout or -rss_limit_mb: the reader and
// the model each make one pass over the bytes; the most cells n bytes can ask for is a first
// record of n/2 fields and n/4 records of one field each, padded: 2^19 cells at this length, a
// few bytes each in the batch, and the model keeps only the fields the text holds.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader_model.hpp"
#include "data_etl_engine/ingest/csv_reader.hpp"
#include "data_etl_engine/text.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::ingest;

// The batch's cells as texts row by row, nothing at a null.
std::vector<std::vector<std::optional<std::string>>> rows_of(const CsvTable& table) {
  std::vector<std::vector<std::optional<std::string>>> rows(table.row_count);
  for (const lakehouse::Column& column : table.batch.columns) {
    const TextList& texts = std::get<lakehouse::Utf8>(column.data).values;
    FUZZ_CHECK(texts.size() == table.row_count && column.validity.size() == table.row_count);
    for (std::size_t row = 0; row < table.row_count; ++row) {
      if (column.validity[row]) {
        rows[row].emplace_back(std::string(texts[row]));
      } else {
        rows[row].emplace_back();
      }
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr char DIALECTS[][2] = {{',', '"'}, {';', '"'}, {'\t', '\''}};
  const auto& dialect = DIALECTS[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CsvOptions options;
  options.delimiter = dialect[0];
  options.quote = dialect[1];
  options.infer_types = false;

  if (const std::size_t bad = utf8_model::first_invalid(text); bad != text.size()) {
    const CsvTable table = read_csv(text, options);
    FUZZ_CHECK(table.problem.kind == CsvProblemKind::invalid_utf8 && table.problem.byte == bad);
    FUZZ_CHECK(table.batch.columns.empty() && table.row_count == 0);
    return 0;
  }
  const std::size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const csv_reader_model::Read model =
      csv_reader_model::read(text.substr(from), dialect[0], dialect[1]);

  for (const bool header : {false, true}) {
    options.header = header;
    const CsvTable table = read_csv(text, options);
    const auto& records = model.records;
    const std::size_t width = records.empty() ? 0 : records[0].size();
    const std::size_t first_row = header && !records.empty() ? 1 : 0;
    FUZZ_CHECK(table.batch.columns.size() == width);
    FUZZ_CHECK(table.row_count == records.size() - first_row);
    if (header && !records.empty()) {
      for (std::size_t column = 0; column < width; ++column) {
        FUZZ_CHECK(table.batch.columns[column].name == records[0][column]);
      }
    }
    const auto rows = rows_of(table);
    std::uint64_t ragged = 0;
    std::optional<std::uint64_t> first_ragged_line;
    for (std::size_t r = first_row; r < records.size(); ++r) {
      const auto& record = records[r];
      if (r != 0 && record.size() != width) {
        ++ragged;
        if (!first_ragged_line) first_ragged_line = model.record_lines[r];
      }
      for (std::size_t column = 0; column < width; ++column) {
        const bool present = column < record.size() && !record[column].empty();
        const auto& cell = rows[r - first_row][column];
        FUZZ_CHECK(cell.has_value() == present);
        if (present) FUZZ_CHECK(*cell == record[column]);
      }
    }
    // The problem: the open quote or the first record of another width, whichever is first.
    const CsvProblem& problem = table.problem;
    if (!model.open_quote && ragged == 0) {
      FUZZ_CHECK(problem.kind == CsvProblemKind::none);
    } else if (problem.kind == CsvProblemKind::ragged_rows) {
      FUZZ_CHECK(problem.count == ragged && problem.line == *first_ragged_line);
    } else {
      FUZZ_CHECK(problem.kind == CsvProblemKind::unterminated_quote && model.open_quote);
      FUZZ_CHECK(problem.count == 1 && problem.line == model.open_quote_line);
      FUZZ_CHECK(problem.byte < text.size() && text[problem.byte] == dialect[1]);
      if (ragged != 0) FUZZ_CHECK(model.open_quote_line <= *first_ragged_line);
    }
  }
  // Typed: each column as its fields allow.
  options.header = false;
  options.infer_types = true;
  const CsvTable typed = read_csv(text, options);
  const auto& records = model.records;
  for (std::size_t column = 0; column < typed.batch.columns.size(); ++column) {
    const lakehouse::Column& got = typed.batch.columns[column];
    TextList texts;
    for (const auto& record : records) {
      texts.push_back(column < record.size() ? std::string_view(record[column]) : "");
    }
    bool any = false;
    for (const std::string_view value : texts) any = any || !value.empty();
    const auto ints = any ? parse_int64_column(texts) : std::nullopt;
    const auto doubles = any && !ints ? parse_float64_column(texts) : std::nullopt;
    if (ints) {
      const auto* values = std::get_if<lakehouse::Int64>(&got.data);
      FUZZ_CHECK(values != nullptr && values->values == ints->values);
      FUZZ_CHECK(got.validity == ints->validity);
    } else if (doubles) {
      const auto* values = std::get_if<lakehouse::Float64>(&got.data);
      FUZZ_CHECK(values != nullptr && values->values.size() == doubles->values.size());
      for (std::size_t row = 0; row < doubles->values.size(); ++row) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(values->values[row]) ==
                   std::bit_cast<std::uint64_t>(doubles->values[row]));
      }
      FUZZ_CHECK(got.validity == doubles->validity);
    } else {
      const auto* values = std::get_if<lakehouse::Utf8>(&got.data);
      FUZZ_CHECK(values != nullptr && values->values == texts);
    }
  }
  return 0;
}
