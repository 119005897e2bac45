// Cuts CSV text into trimmed fields with one vectorised pass, then copies them into text
// columns named by position (col_1, col_2, ...), as many as the first data row has. The first
// line is thrown away; quotes are only peeled off field ends, never paired. A line ends at a
// line feed (a carriage return before it goes with it): a carriage return alone ends nothing,
// so a file with carriage returns for line ends is one line, its header, and gives no rows.
// The clock covers
// the cutting, not the copying. The columns' ends and texts lie in two blocks that they own
// parts of, so their memory goes back when the last of them goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

namespace data_etl_engine::ingest {

inline constexpr std::string_view CRACK_SAMPLE_CSV =
    "order_id,client,amount,city\n1,Reliance,500000.0,Mumbai\n2,Tata,450000.0,Pune\n"
    "3,Infosys,800000.0,Bangalore";
inline constexpr std::string_view DEMO_ORDERS_CSV =
    "order_id,customer,amount\n101,Reliance,50000.0\n102,Tata,75000.0\n103,HDFC,25000.0";

// The timed phase never reports less than this, so the throughput always has a divisor.
inline constexpr double MIN_DURATION_MS = 0.01;

// Mebibytes per second: `bytes` over `duration_ms`, which is at least MIN_DURATION_MS.
[[nodiscard]] constexpr double throughput_mb_s(std::uint64_t bytes, double duration_ms) noexcept {
  return static_cast<double>(bytes) / 1048576.0 / (duration_ms / 1000.0);
}

struct CrackResult {
  std::string target;              // the name passed in, a label only
  std::uint64_t byte_count;        // the whole input, header and line breaks included
  std::uint64_t row_count;         // non-blank lines after the header
  std::uint64_t column_count;      // fields of the first data row; 0 without rows
  double duration_ms;              // UTF-8 validation and splitting, at least MIN_DURATION_MS
  double throughput_mb_s;          // input MiB per second of duration_ms
  lakehouse::ColumnarBatch batch;  // columns col_1 .. col_<column_count>
};

// Takes any bytes; `name` is copied into the result as a label and nothing is opened. Returns
// the counts, the time of the split and the columns: input that is not valid UTF-8 (the header
// line included) gives no rows; rows shorter than the first data row give empty values, and
// fields beyond it are dropped. The result owns everything; `data` may go once the call returns.
// Throws std::bad_alloc when memory runs out, and std::length_error when the cells cannot be
// counted (rows times columns beyond what memory can address); nothing else.
// Cost: time linear in the bytes, plus one store for each padded cell of a short row (a ragged
// text of n bytes can ask for n*n/8 cells: that is the output's own size). Memory: the field
// texts (at most the input), 4 bytes per cell for where each ends (8 past 4 GiB of text), a bit
// per cell for its flag and about 200 bytes per column, in two blocks on huge pages where the
// system has them; the split's own arrays are as large again, and go before the call returns.
// Threads: safe to call from any number of threads at once; it keeps no state but the freed
// blocks large_allocator.hpp keeps for the next call.
[[nodiscard]] DATA_ETL_ENGINE_API CrackResult crack_csv(std::string_view name,
                                                        std::string_view data);

}  // namespace data_etl_engine::ingest
