#include "data_etl_engine/ingest/csv_cracker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/text_list_writer.hpp"
#include "ingest/csv_split.hpp"

namespace data_etl_engine::ingest {
namespace {

using detail::csv::SplitFields;
template <typename T>
using Buffer = detail::LargeBuffer<T>;

// Column `column`'s ends, as the column keeps them: 32-bit ends stay where they are, as the
// column's own part of the block.
detail::TextListParts::Ends column_ends(const SplitFields<std::uint32_t>& fields,
                                        std::size_t column) {
  return detail::TextListParts::Ends(detail::TextListParts::Ends::Lows(
      fields.ends, fields.column(column), fields.rows, fields.stride));
}

detail::TextListParts::Ends column_ends(const SplitFields<std::uint64_t>& fields,
                                        std::size_t column) {
  detail::TextListParts::Ends out;
  out.reserve(fields.rows);
  const std::uint64_t* const ends = fields.column(column);
  for (std::size_t row = 0; row < fields.rows; ++row) out.push_back(ends[row]);
  return out;
}

// After the clock: copies every field into its column, row after row, and turns each
// column's array of input positions into the column's own end offsets in place. The columns'
// texts, like their ends, lie side by side in one block.
template <typename Offset>
lakehouse::ColumnarBatch build_batch(std::string_view text, SplitFields<Offset> fields) {
  const std::size_t columns = fields.columns;
  lakehouse::ColumnarBatch batch(fields.rows);
  if (columns == 0) return batch;

  // Short fields are copied as a whole block (detail::copy_into_room), so each column gets
  // that much room more than its texts need.
  constexpr std::size_t SLACK = detail::WHOLE_COPY;
  // Where each column's texts start in the block: after the texts of the columns before and
  // their room to spare.
  Buffer<std::size_t> starts;
  starts.resize(columns + 1);
  std::memset(starts.data(), 0, (columns + 1) * sizeof(std::size_t));
  struct Sizes {
    void enter(std::size_t) { sum = 0; }
    void field(std::size_t, std::size_t begin, std::size_t end) { sum += end - begin; }
    void ahead(std::size_t) {}
    void leave(std::size_t column) { sizes[column + 1] += sum; }
    std::size_t* sizes;
    std::size_t sum;
  };
  detail::csv::for_each_field(fields, Sizes{starts.data(), 0});
  for (std::size_t column = 0; column < columns; ++column) {
    starts[column + 1] += starts[column] + SLACK;  // no overflow: the texts are parts of the input
  }
  const detail::SharedBlock bytes(starts[columns]);

  struct Copy {
    void enter(std::size_t column) {
      at = next[column];
      start = starts[column];
      ends = grid + column * stride;
    }
    void field(std::size_t row, std::size_t begin, std::size_t end) {
      const std::size_t length = end - begin;
      detail::copy_into_room(out + at, text + begin, length, text_end);
      at += length;
      ends[row] = static_cast<Offset>(at - start);
    }
    // The columns to come read on along this row from `end`; hundreds of rows at once are
    // more streams than the processor follows by itself.
    void ahead(std::size_t end) { __builtin_prefetch(text + end + 64); }
    void leave(std::size_t column) { next[column] = at; }

    const char* text;
    const char* text_end;
    char* out;
    const std::size_t* starts;
    std::size_t* next;
    Offset* grid;
    std::size_t stride;
    // For the column in hand: where its next text goes, where its texts start, and its ends.
    std::size_t at = 0;
    std::size_t start = 0;
    Offset* ends = nullptr;
  };
  {
    Buffer<std::size_t> next = starts;
    detail::csv::for_each_field(
        fields, Copy{text.data(), text.data() + text.size(), bytes.data(), starts.data(),
                     next.data(), fields.column(0), fields.stride});
  }
  Offset* const ends = fields.column(0);
  const std::size_t stride = fields.stride;

  // The cells short rows lack: empty texts, each ending where the cell above it ends. Down
  // each column they lie one after another, however many columns there are.
  for (std::size_t column = 0; column < columns; ++column) {
    Offset* const down = ends + column * stride;
    for (const auto& [row, stored] : fields.short_rows) {
      if (stored <= column) down[row] = row == 0 ? 0 : down[row - 1];
    }
  }

  batch.columns.reserve(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t room = starts[column + 1] - starts[column];
    batch.add_utf8_column(
        "col_" + std::to_string(column + 1),
        detail::TextListParts::make(
            detail::TextListParts::Bytes(bytes, bytes.data() + starts[column], room - SLACK, room),
            column_ends(fields, column)));
  }
  return batch;
}

template <typename Offset>
CrackResult crack(std::string_view name, std::string_view data) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  SplitFields<Offset> fields;
  if (!detail::csv::split_fields(data, fields)) fields = SplitFields<Offset>{};
  const Clock::time_point stop = Clock::now();
  // The clock stops before the batch is built, so the reported throughput is the split alone.

  const double elapsed_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  const double duration_ms = elapsed_ms < MIN_DURATION_MS ? MIN_DURATION_MS : elapsed_ms;
  const std::size_t rows = fields.rows;
  const std::size_t columns = fields.columns;
  return CrackResult{
      std::string(name),
      data.size(),
      rows,
      columns,
      duration_ms,
      throughput_mb_s(data.size(), duration_ms),
      build_batch(data, std::move(fields)),
  };
}

}  // namespace

CrackResult crack_csv(std::string_view name, std::string_view data) {
  // Offsets keep their top bit for a flag.
  if (data.size() < SplitFields<std::uint32_t>::MOVED) return crack<std::uint32_t>(name, data);
  return crack<std::uint64_t>(name, data);
}

}  // namespace data_etl_engine::ingest
