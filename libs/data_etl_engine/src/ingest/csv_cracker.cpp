#include "data_etl_engine/ingest/csv_cracker.hpp"

#include <bit>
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
  std::vector<Offset, detail::HugePageAllocator<Offset>> row_ends;

  std::size_t row_count() const { return row_ends.size(); }
  std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : row_ends[row - 1]; }
};

const char* find_byte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

static_assert(std::endian::native == std::endian::little,
              "find_comma reads words as little-endian");

// Fields are short, so a call to memchr per field costs more than the search itself: test
// eight bytes at a time for a comma instead, then finish byte by byte.
const char* find_comma(const char* from, const char* to) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  constexpr std::uint64_t COMMAS = ONES * static_cast<std::uint8_t>(',');
  while (to - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    const std::uint64_t x = word ^ COMMAS;
    // Exact zero-byte test (no false positives), so the lowest set bit marks the first comma.
    const std::uint64_t zero = ~(((x & ~HIGHS) + ~HIGHS) | x | ~HIGHS);
    if (zero != 0) return from + std::countr_zero(zero) / 8;
    from += 8;
  }
  for (; from < to; ++from) {
    if (*from == ',') return from;
  }
  return nullptr;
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
  // Room for rows of 16 bytes and fields of 4 (separator included): generous for real data,
  // so the arrays never regrow, and only the part that is written is ever touched.
  rows.row_ends.reserve(data.size() / 16 + 1);
  rows.bounds.reserve(data.size() / 2 + 2);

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
      const char* comma = find_comma(field, fields_end);
      const char* field_end = comma == nullptr ? fields_end : comma;
      const std::string_view value = detail::trim(
          strip_quotes(std::string_view(field, static_cast<std::size_t>(field_end - field))));
      const auto begin = static_cast<std::size_t>(value.data() - base);
      rows.bounds.push_back(static_cast<Offset>(begin));
      rows.bounds.push_back(static_cast<Offset>(begin + value.size()));
      if (comma == nullptr) break;
      field = comma + 1;
    }
    rows.row_ends.push_back(static_cast<Offset>(rows.bounds.size() / 2));
  }
  return rows;
}

template <typename Offset>
lakehouse::ColumnarBatch build_batch(std::string_view data, const SplitRows<Offset>& rows,
                                     std::size_t column_count) {
  // Two sweeps over the rows for all columns at once: the first sizes every column exactly,
  // so the second writes each buffer once and never regrows it.
  std::vector<std::size_t> bytes(column_count, 0);
  for (std::size_t row = 0, field = 0; row < rows.row_count(); ++row) {
    const std::size_t row_end = rows.row_ends[row];
    for (std::size_t column = 0; column < column_count && field + column < row_end; ++column) {
      const std::size_t f = field + column;
      bytes[column] += rows.bounds[2 * f + 1] - rows.bounds[2 * f];
    }
    field = row_end;
  }
  std::vector<TextList> columns(column_count);
  for (std::size_t column = 0; column < column_count; ++column) {
    columns[column].reserve(rows.row_count(), bytes[column]);
  }
  for (std::size_t row = 0, field = 0; row < rows.row_count(); ++row) {
    const std::size_t row_end = rows.row_ends[row];
    for (std::size_t column = 0; column < column_count; ++column) {
      const std::size_t f = field + column;
      if (f < row_end) {
        const std::size_t begin = rows.bounds[2 * f];
        columns[column].push_back(data.substr(begin, rows.bounds[2 * f + 1] - begin));
      } else {
        columns[column].push_back({});
      }
    }
    field = row_end;
  }
  lakehouse::ColumnarBatch batch(rows.row_count());
  for (std::size_t column = 0; column < column_count; ++column) {
    batch.add_utf8_column("col_" + std::to_string(column + 1), std::move(columns[column]));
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
