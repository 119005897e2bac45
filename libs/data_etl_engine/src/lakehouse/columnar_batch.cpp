/*
 * Builds a table out of typed columns: each add function wraps its values in their column type and
 * passes them to one shared append, which also keeps the row count.
 */
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

#include <algorithm>

namespace data_etl_engine::lakehouse {
namespace {

// Every append: the row count raised to the column's length, every value present.
void append(ColumnarBatch& batch, std::string_view name, ColumnData data) {
  // Counted before `data` is moved from below, since the flags need the same length.
  const std::size_t count = value_count(data);
  // With num_rows at 3, a column of 5 values raises it to 5, and one of 2 then leaves it there; no
  // column is padded.
  batch.num_rows = std::max<std::uint64_t>(batch.num_rows, count);
  batch.columns.push_back(
      Column{std::string(name), std::move(data), std::vector<bool>(count, true)});
}

}  // namespace

std::size_t value_count(const ColumnData& data) noexcept {
  return std::visit([](const auto& kind) { return kind.values.size(); }, data);
}

void ColumnarBatch::add_int64_column(std::string_view name, std::vector<std::int64_t> values) {
  append(*this, name, Int64{std::move(values)});
}

void ColumnarBatch::add_float64_column(std::string_view name, std::vector<double> values) {
  append(*this, name, Float64{std::move(values)});
}

void ColumnarBatch::add_utf8_column(std::string_view name, TextList values) {
  append(*this, name, Utf8{std::move(values)});
}

// The first column added under a name wins, and the pointer holds only while that element stays in
// place in `columns`.
const Column* ColumnarBatch::find_column(std::string_view name) const noexcept {
  const auto found = std::find_if(columns.begin(), columns.end(),
                                  [name](const Column& c) { return c.name == name; });
  return found == columns.end() ? nullptr : &*found;
}

ColumnarBatch build_sample_table(const SampleTable& table) {
  ColumnarBatch batch(table.texts.size());
  TextList texts;
  for (const std::string_view text : table.texts) texts.push_back(text);
  batch.add_utf8_column(table.text_column, std::move(texts));
  batch.add_float64_column(table.number_column,
                           std::vector<double>(table.numbers.begin(), table.numbers.end()));
  return batch;
}

}  // namespace data_etl_engine::lakehouse
