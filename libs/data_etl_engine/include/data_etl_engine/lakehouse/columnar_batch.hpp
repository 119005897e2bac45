// The table the query engines work on: a list of named columns of one kind each (Int64,
// Float64, Utf8), every value with a flag saying whether it is present, and a row count. It is
// plain data that owns what it holds; the append functions are conveniences that keep a new
// column's flags and the row count in step, and nothing checks the two against each other
// afterwards (columns may differ in length, and readers must allow for that).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/large_allocator.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine::lakehouse {

struct Int64 {
  std::vector<std::int64_t> values;
};
struct Float64 {
  std::vector<double> values;
};
struct Utf8 {
  TextList values;  // an empty text is a value, not a null
};

// A column's kind together with its values, in the declared order Int64, Float64, Utf8.
using ColumnData = std::variant<Int64, Float64, Utf8>;

struct Column {
  std::string name;
  ColumnData data;
  std::vector<bool> validity;  // true: present; false: null
};

// The number of values a column holds, whatever its kind. Constant time.
[[nodiscard]] DATA_ETL_ENGINE_API std::size_t value_count(const ColumnData& data) noexcept;

// A batch's columns. A CSV file may bring a million of them, so the list takes its memory
// where the buffers that grow with the input take theirs; otherwise it is a std::vector.
using ColumnList = std::vector<Column, LargeAllocator<Column>>;

// Plain data, like a standard container for threads: any number of threads may read one batch
// at once, and a change needs the batch to itself.
struct DATA_ETL_ENGINE_API ColumnarBatch {
  explicit ColumnarBatch(std::uint64_t rows) : num_rows(rows) {}

  // Each append takes `values` over, marks every one of them present and raises `num_rows`
  // to the column's length if that is larger. Time and memory: a bit per value for the flags,
  // and the column list's growth. Throws std::bad_alloc when memory runs out; the batch is then
  // as it was.
  void add_int64_column(std::string_view name, std::vector<std::int64_t> values);
  void add_float64_column(std::string_view name, std::vector<double> values);
  void add_utf8_column(std::string_view name, TextList values);

  // The first column, in append order, whose name equals `name` byte for byte; null if none.
  // Time linear in the columns.
  [[nodiscard]] const Column* find_column(std::string_view name) const noexcept;

  ColumnList columns;      // in the order they were appended
  std::uint64_t num_rows;  // as given, or raised by an append; see the file's opening
};

// A small built-in table: the name it is registered under, a text column, then a number
// column.
struct SampleTable {
  std::string_view name;
  std::string_view text_column;
  std::span<const std::string_view> texts;
  std::string_view number_column;
  std::span<const double> numbers;
};

namespace samples {
inline constexpr std::string_view SALES_REGIONS[] = {"North", "South", "North",
                                                     "East",  "West",  "South"};
inline constexpr double SALES_AMOUNTS[] = {12000.0, 45000.0, 18000.0, 22000.0, 31000.0, 25000.0};
inline constexpr std::string_view GST_STATES[] = {"Maharashtra", "Gujarat", "Maharashtra"};
inline constexpr double GST_PAID[] = {45000.0, 38000.0, 52000.0};
}  // namespace samples

inline constexpr SampleTable SALES_LEDGER_SAMPLE = {
    "sales_ledger", "region", samples::SALES_REGIONS, "amount", samples::SALES_AMOUNTS};
inline constexpr SampleTable GST_SUMMARY_SAMPLE = {"gst_summary", "state", samples::GST_STATES,
                                                   "gst_paid", samples::GST_PAID};

// Builds a sample table as a batch of its row count: the Utf8 column, then the Float64 column.
// Throws std::bad_alloc when memory runs out. Safe to call from several threads at once.
[[nodiscard]] DATA_ETL_ENGINE_API ColumnarBatch build_sample_table(const SampleTable& table);

}  // namespace data_etl_engine::lakehouse
