// Reads a CSV text as Python's csv module reads it (its default dialect, with a delimiter and a
// quote of the caller's): quoted fields hold delimiters, line ends and doubled quotes, a line
// ends at LF, CRLF or CR, nothing is trimmed, and blank lines are skipped. The first record
// names the columns (or they are col_1, col_2, ...), and each column is typed Int64 or Float64
// when every non-empty field reads as one (text.hpp's parse_int64 and parse_float64), Utf8
// otherwise; an empty field is a null. What the reader had to decide for the caller (a text
// that is not UTF-8, a quote left open, records of another width) comes back as a problem,
// never as an exception.
// Cost: one pass over the text, linear in its bytes whatever its shape, and one more for the
// columns that had to change kind after holding values. Memory: the columns, the places of a few
// thousand fields at a time (32 KiB), and one field's bytes while a quoted field that needs
// unescaping is read. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

namespace data_etl_engine::ingest {

struct CsvOptions {
  char delimiter = ',';
  char quote = '"';
  bool header = true;       // the first record names the columns
  bool infer_types = true;  // Int64 / Float64 columns where every value reads as one
  // When not empty, only the columns of these names, in the text's order (as pandas' usecols
  // takes names); the others are walked over and nothing of them is kept. A name that no
  // column has is std::invalid_argument, once the first record has named them.
  std::vector<std::string> columns;
};

enum class CsvProblemKind { none, invalid_utf8, unterminated_quote, ragged_rows };

// The first thing the reader had to decide for the caller: of the kinds that occur, the one
// whose first occurrence comes first in the text.
struct CsvProblem {
  CsvProblemKind kind = CsvProblemKind::none;
  // 1-based, counting every line end before the occurrence (LF, CRLF, CR), inside quotes too.
  std::uint64_t line = 0;
  // The byte offset in the text of the first occurrence: the first bad sequence, the quote
  // left open, the start of the first record of another width.
  std::uint64_t byte = 0;
  // The records of another width for ragged_rows, 1 for unterminated_quote, 0 for invalid_utf8.
  std::uint64_t count = 0;
};

struct CsvTable {
  lakehouse::ColumnarBatch batch{0};  // one column per header field, in order, named by it
  std::uint64_t row_count = 0;        // records after the header
  CsvProblem problem;
};

// Reads `data`. A record with fewer fields than the first gives nulls for the rest, one with
// more drops the extra ones (both ragged_rows). A text that is not UTF-8 gives no columns and
// invalid_utf8; a byte-order mark at its start is dropped. Throws std::invalid_argument when
// the delimiter and the quote are not two different ASCII bytes, neither CR nor LF, or when a
// column asked for is not there, and otherwise only std::bad_alloc and std::length_error.
[[nodiscard]] DATA_ETL_ENGINE_API CsvTable read_csv(std::string_view data,
                                                    const CsvOptions& options = {});

}  // namespace data_etl_engine::ingest
