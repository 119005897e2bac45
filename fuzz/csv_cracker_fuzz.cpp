// crack_csv on arbitrary bytes against the rules written plainly (tests/csv_cracker_model.hpp):
// the same columns with the same texts, and counts that agree with the batch.
//
// n bytes can ask for n^2/8 cells (a first row of n/2 empty fields, then n/4 rows of one), and
// libFuzzer's corpus drifts towards such inputs: at 8 KiB, 8 million cells took the engine and
// the model seconds under the sanitizers, and the target made 4 runs a second. So the target
// cracks the longest run of whole lines whose cells cannot pass CELL_BUDGET, and checks it all;
// the largest shapes are tested by the padding tests and the benchmarks beside their twins.
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: at most
// CELL_BUDGET cells are cracked, each a few bytes in the batch and 16 in the model, after one
// pass over the bytes that finds the cut: under a megabyte and a few milliseconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "csv_cracker_model.hpp"
#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "fuzz_input.hpp"

namespace {

constexpr std::size_t CELL_BUDGET = std::size_t{1} << 12;

// The longest prefix of whole lines whose rows times widest row stays within the budget: an
// upper bound on the cells of its batch, which has at most a row per line and a column per
// field of its first row.
std::string_view within_cell_budget(std::string_view text) {
  std::size_t end = 0;
  std::size_t lines = 0;
  std::size_t widest = 0;
  while (end < text.size()) {
    const std::size_t line_feed = text.find('\n', end);
    const std::size_t next = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    const auto commas =
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(end),
                                            text.begin() + static_cast<std::ptrdiff_t>(next), ','));
    widest = std::max(widest, commas + 1);
    if (widest * ++lines > CELL_BUDGET) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace data_etl_engine;
  const std::string_view text = within_cell_budget({reinterpret_cast<const char*>(data), size});
  const ingest::CrackResult result = ingest::crack_csv("fuzz.csv", text);
  FUZZ_CHECK(result.byte_count == text.size());
  FUZZ_CHECK(result.batch.num_rows == result.row_count);
  FUZZ_CHECK(result.batch.columns.size() == result.column_count);
  FUZZ_CHECK(result.row_count != 0 || result.column_count == 0);
  FUZZ_CHECK(result.row_count * result.column_count <= CELL_BUDGET);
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
