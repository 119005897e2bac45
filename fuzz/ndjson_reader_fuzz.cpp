// read_ndjson on arbitrary bytes against the rules written plainly (tests/ndjson_reader_model.hpp,
// a recursive descent through RFC 8259's grammar, line by line): the same rows, the same invalid
// lines and the first one's number, and for each key the value of the last top-level member of
// that name, each column of the kind its values allow, numbers as text.hpp's readers (tested
// against their own models) make of the model's texts. The keys include one given twice, the
// empty name and one of two bytes; the first byte picks a fourth key from the text.
//
// Limits: max_len 4096. Why no input up to it can pass -timeout or -rss_limit_mb: the reader
// reads each line once (and once more for a column that turned to texts after numbers), and the
// model once, with recursion no deeper than the line is long; the batch holds five columns of at
// most n/2 rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data_etl_engine/ingest/ndjson_reader.hpp"
#include "data_etl_engine/text.hpp"
#include "fuzz_input.hpp"
#include "ndjson_reader_model.hpp"

namespace {

using namespace data_etl_engine;
using Model = ndjson_reader_model::Value;

// The model's value of `key` on a line, the last member of the name; nothing for a null.
std::optional<Model> value_of(const ndjson_reader_model::Line& line, std::string_view key) {
  std::optional<Model> found;
  if (!line.members) return found;
  for (const auto& [name, value] : *line.members) {
    if (name != key) continue;
    found = value;
    if (value.kind == Model::Kind::null) found.reset();
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string picked(text.substr(0, data[0] % 4));
  const std::vector<std::string_view> keys = {"a", "", "\xC3\xA9", picked, "a"};
  const ingest::NdjsonTable table = ingest::read_ndjson(text, keys);
  const std::vector<ndjson_reader_model::Line> lines = ndjson_reader_model::read(text);

  FUZZ_CHECK(table.row_count == lines.size());
  std::uint64_t invalid = 0;
  std::uint64_t first_invalid = 0;
  for (const auto& line : lines) {
    if (line.members) continue;
    ++invalid;
    if (first_invalid == 0) first_invalid = line.number;
  }
  FUZZ_CHECK(table.invalid_lines == invalid && table.first_invalid_line == first_invalid);
  FUZZ_CHECK(table.batch.columns.size() == keys.size());

  for (std::size_t k = 0; k < keys.size(); ++k) {
    const lakehouse::Column& column = table.batch.columns[k];
    FUZZ_CHECK(column.name == keys[k]);
    FUZZ_CHECK(column.validity.size() == lines.size());
    std::vector<std::optional<Model>> values;
    bool integers = true;
    bool numbers = true;
    bool any = false;
    for (const auto& line : lines) {
      values.push_back(value_of(line, keys[k]));
      if (!values.back()) continue;
      any = true;
      const Model& value = *values.back();
      const bool integer = value.kind == Model::Kind::integer && parse_int64(value.text);
      integers = integers && integer;
      numbers =
          numbers && (value.kind == Model::Kind::integer || value.kind == Model::Kind::number);
    }
    for (std::size_t row = 0; row < lines.size(); ++row) {
      FUZZ_CHECK(column.validity[row] == values[row].has_value());
    }
    if (any && integers) {
      const auto* ints = std::get_if<lakehouse::Int64>(&column.data);
      FUZZ_CHECK(ints != nullptr && ints->values.size() == lines.size());
      for (std::size_t row = 0; row < lines.size(); ++row) {
        if (values[row]) FUZZ_CHECK(ints->values[row] == *parse_int64(values[row]->text));
      }
    } else if (any && numbers) {
      const auto* doubles = std::get_if<lakehouse::Float64>(&column.data);
      FUZZ_CHECK(doubles != nullptr && doubles->values.size() == lines.size());
      for (std::size_t row = 0; row < lines.size(); ++row) {
        if (values[row]) FUZZ_CHECK(doubles->values[row] == *parse_float64(values[row]->text));
      }
    } else {
      const auto* texts = std::get_if<lakehouse::Utf8>(&column.data);
      FUZZ_CHECK(texts != nullptr && texts->values.size() == lines.size());
      for (std::size_t row = 0; row < lines.size(); ++row) {
        if (values[row]) FUZZ_CHECK(texts->values[row] == values[row]->text);
      }
    }
  }
  return 0;
}
