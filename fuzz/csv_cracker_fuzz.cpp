// crack_csv on arbitrary bytes: the counts agree with the batch it builds.
#include <cstddef>
#include <cstdint>

#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace data_etl_engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ingest::CrackResult result = ingest::crack_csv("fuzz.csv", text);
  FUZZ_CHECK(result.byte_count == size);
  FUZZ_CHECK(result.batch.num_rows == result.row_count);
  FUZZ_CHECK(result.batch.columns.size() == result.column_count);
  FUZZ_CHECK(result.row_count != 0 || result.column_count == 0);
  FUZZ_CHECK(result.duration_ms >= ingest::MIN_DURATION_MS);
  for (const lakehouse::Column& column : result.batch.columns) {
    FUZZ_CHECK(lakehouse::value_count(column.data) == result.row_count);
    FUZZ_CHECK(column.validity.size() == result.row_count);
    for (const std::string_view value : std::get<lakehouse::Utf8>(column.data).values) {
      // Every value is a piece of the input, trimmed, with no separator inside.
      FUZZ_CHECK(value.find('\n') == std::string_view::npos);
      FUZZ_CHECK(value.find(',') == std::string_view::npos);
      FUZZ_CHECK(text.find(value) != std::string_view::npos);
    }
  }
  return 0;
}
