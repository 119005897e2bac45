// execute_group_by on arbitrary batches: any kinds, lengths, validity, NaN and infinities.
// Records come out sorted and unique, and their counts add up to the rows that pass the null
// test.
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: at most 3
// columns of at most 23 values each: the group-by and its check cost a few hundred steps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::lakehouse;

constexpr std::string_view NAMES[] = {"k", "v", "x"};

bool present(const std::vector<bool>& validity, std::size_t row) {
  return row >= validity.size() || validity[row];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  ColumnarBatch batch(input.take<std::uint8_t>());
  const std::size_t column_count = input.take<std::uint8_t>() % 4;
  for (std::size_t c = 0; c < column_count; ++c) {
    const std::string_view name = NAMES[input.take<std::uint8_t>() % 3];
    const std::size_t length = input.take<std::uint8_t>() % 24;
    switch (input.take<std::uint8_t>() % 3) {
      case 0: {
        std::vector<std::int64_t> values;
        for (std::size_t i = 0; i < length; ++i) values.push_back(input.take<std::int64_t>());
        batch.add_int64_column(name, std::move(values));
        break;
      }
      case 1: {
        std::vector<double> values;
        for (std::size_t i = 0; i < length; ++i) values.push_back(input.take<double>());
        batch.add_float64_column(name, std::move(values));
        break;
      }
      default: {
        TextList values;
        for (std::size_t i = 0; i < length; ++i) values.push_back(input.take_text(3));
        batch.add_utf8_column(name, std::move(values));
      }
    }
    // Validity of any length: shorter, longer or with nulls.
    const std::size_t flags = input.take<std::uint8_t>() % 32;
    std::vector<bool> validity;
    for (std::size_t i = 0; i < flags; ++i) validity.push_back(input.take<std::uint8_t>() % 4 != 0);
    batch.columns.back().validity = std::move(validity);
  }
  const std::string_view group_name = NAMES[input.take<std::uint8_t>() % 3];
  const std::string_view value_name = NAMES[input.take<std::uint8_t>() % 3];

  // The expected number of contributing rows, worked out independently.
  std::uint64_t expected_rows = 0;
  const Column* group = batch.find_column(group_name);
  const Column* value = batch.find_column(value_name);
  if (group != nullptr && value != nullptr && std::holds_alternative<Utf8>(group->data) &&
      std::holds_alternative<Float64>(value->data)) {
    const std::size_t rows = std::min(value_count(group->data), value_count(value->data));
    for (std::size_t row = 0; row < rows; ++row) {
      if (present(group->validity, row) && present(value->validity, row)) ++expected_rows;
    }
  }

  SqlQueryPlanner planner;
  planner.register_table("t", std::move(batch));
  FUZZ_CHECK(!planner.execute_group_by("u", group_name, value_name).has_value());
  const auto records = planner.execute_group_by("t", group_name, value_name);
  FUZZ_CHECK(records.has_value());
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const AggregationRecord& record = (*records)[i];
    FUZZ_CHECK(record.count >= 1);
    counted += record.count;
    if (i > 0) FUZZ_CHECK((*records)[i - 1].group_key < record.group_key);
  }
  FUZZ_CHECK(counted == expected_rows);
  return 0;
}
