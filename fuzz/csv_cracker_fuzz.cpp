// crack_csv on arbitrary bytes against the rules written plainly (tests/csv_cracker_model.hpp):
// the same columns with the same texts, and counts that agree with the batch.
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: the batch holds
// rows x columns cells, and n bytes can ask for n^2/8 of them (a first row of n/2 empty fields,
// then n/4 rows of one): 8.4 million cells at 8 KiB, each a few bytes in the batch and 16 in the
// model, under 1 GiB and a second or two under the sanitizers. At 64 KiB that would be 537 million
// cells, past any limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "csv_cracker_model.hpp"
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
  const csv_cracker_model::Columns expected = csv_cracker_model::crack(text);
  FUZZ_CHECK(result.batch.columns.size() == expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const lakehouse::Column& column = result.batch.columns[c];
    FUZZ_CHECK(lakehouse::value_count(column.data) == result.row_count);
    FUZZ_CHECK(column.validity.size() == result.row_count);
    const TextList& values = std::get<lakehouse::Utf8>(column.data).values;
    FUZZ_CHECK(std::equal(values.begin(), values.end(), expected[c].begin(), expected[c].end()));
  }
  return 0;
}
