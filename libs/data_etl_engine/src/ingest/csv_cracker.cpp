#include "data_etl_engine/ingest/csv_cracker.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "data_etl_engine/detail/huge_pages.hpp"
#include "data_etl_engine/detail/text.hpp"

namespace data_etl_engine::ingest {
namespace {

// Every field of every row as a [begin, end) pair of offsets into the input, row after row,
// with the number of fields seen at the end of each row. Offsets are 32-bit when the input
// allows, which halves the memory that splitting touches.
template <typename Offset>
struct SplitRows {
  std::vector<Offset, detail::HugePageAllocator<Offset>> bounds;
  std::vector<std::size_t, detail::HugePageAllocator<std::size_t>> row_ends;

  std::size_t row_count() const { return row_ends.size(); }
  std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : row_ends[row - 1]; }
};

const char* find_byte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

std::string_view strip_quotes(std::string_view field) {
  while (!field.empty() && field.front() == '"') field.remove_prefix(1);
  while (!field.empty() && field.back() == '"') field.remove_suffix(1);
  return field;
}

template <typename Offset>
SplitRows<Offset> split_rows(std::string_view data) {
  SplitRows<Offset> rows;
  const char* const base = data.data();
  const char* const end = base + data.size();
  // A rough guess from typical rows (40 bytes, 5 fields) saves most of the regrowth.
  rows.row_ends.reserve(data.size() / 40);
  rows.bounds.reserve(data.size() / 4);

  const char* header_end = find_byte(base, end, '\n');
  const char* line = header_end == nullptr ? end : header_end + 1;
  while (line < end) {
    const char* newline = find_byte(line, end, '\n');
    const char* line_end = newline == nullptr ? end : newline;
    // Trimming also removes the carriage return of a CRLF line end.
    const std::string_view trimmed =
        detail::trim(std::string_view(line, static_cast<std::size_t>(line_end - line)));
    line = newline == nullptr ? end : newline + 1;
    if (trimmed.empty()) continue;

    const char* field = trimmed.data();
    const char* const fields_end = field + trimmed.size();
    for (;;) {
      const char* comma = find_byte(field, fields_end, ',');
      const char* field_end = comma == nullptr ? fields_end : comma;
      const std::string_view value = detail::trim(
          strip_quotes(std::string_view(field, static_cast<std::size_t>(field_end - field))));
      const auto begin = static_cast<std::size_t>(value.data() - base);
      rows.bounds.push_back(static_cast<Offset>(begin));
      rows.bounds.push_back(static_cast<Offset>(begin + value.size()));
      if (comma == nullptr) break;
      field = comma + 1;
    }
    rows.row_ends.push_back(rows.bounds.size() / 2);
  }
  return rows;
}

template <typename Offset>
lakehouse::ColumnarBatch build_batch(std::string_view data, const SplitRows<Offset>& rows,
                                     std::size_t column_count) {
  lakehouse::ColumnarBatch batch(rows.row_count());
  for (std::size_t column = 0; column < column_count; ++column) {
    // Size the column exactly first, so its buffers are touched once and never regrown.
    std::size_t bytes = 0;
    for (std::size_t row = 0; row < rows.row_count(); ++row) {
      const std::size_t field = rows.row_begin(row) + column;
      if (field < rows.row_ends[row]) bytes += rows.bounds[2 * field + 1] - rows.bounds[2 * field];
    }
    TextList values;
    values.reserve(rows.row_count(), bytes);
    for (std::size_t row = 0; row < rows.row_count(); ++row) {
      const std::size_t field = rows.row_begin(row) + column;
      if (field < rows.row_ends[row]) {
        const std::size_t begin = rows.bounds[2 * field];
        values.push_back(data.substr(begin, rows.bounds[2 * field + 1] - begin));
      } else {
        values.push_back({});
      }
    }
    batch.add_utf8_column("col_" + std::to_string(column + 1), std::move(values));
  }
  return batch;
}

template <typename Offset>
CrackResult crack(std::string_view name, std::string_view data) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  SplitRows<Offset> rows;
  if (detail::is_valid_utf8(data)) rows = split_rows<Offset>(data);
  const Clock::time_point stop = Clock::now();
  // The clock stops before the batch is built, so the reported throughput is the split alone.

  const double elapsed_ms =
      stop < start ? 0.0 : std::chrono::duration<double, std::milli>(stop - start).count();
  const double duration_ms = elapsed_ms < MIN_DURATION_MS ? MIN_DURATION_MS : elapsed_ms;
  const std::size_t column_count = rows.row_count() == 0 ? 0 : rows.row_ends[0];
  return CrackResult{
      std::string(name),
      data.size(),
      rows.row_count(),
      column_count,
      duration_ms,
      static_cast<double>(data.size()) / 1048576.0 / (duration_ms / 1000.0),
      build_batch(data, rows, column_count),
  };
}

}  // namespace

CrackResult crack_csv(std::string_view name, std::string_view data) {
  if (data.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return crack<std::uint32_t>(name, data);
  }
  return crack<std::uint64_t>(name, data);
}

}  // namespace data_etl_engine::ingest
