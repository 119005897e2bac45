// Reads JSON Lines as a JSON parser does: each line that is not blank is one JSON text (RFC 8259,
// strictly: UTF-8 without lone surrogates, nothing after the value but white space, no byte-order
// mark), and its row holds, for each key asked for, the value of the top-level member of that
// name (its escapes decoded; the last one when a name is given twice, as json.loads keeps it).
// Members inside nested objects and arrays never match. A column is Int64 when every value in it
// is an integer that fits 64 bits signed, else Float64 when every one is a number, else Utf8,
// where a string is its decoded text and any other value its JSON text exactly as written; an
// absent member or a null is a null. A line that is not one valid JSON object gives a row of
// nulls and is counted.
// Unlike ndjson_streamer.hpp's extract_key_values, a text search that finds the key at any depth
// and never decodes a value, this is a parse: take it for files others wrote.
// Cost: time linear in the bytes for any shape and any keys (a key of any length, any number of
// keys, any nesting, lines of any length): each line is read once, a name is looked up among the
// keys by its hash (or compared with each of a few keys), and a column that had to change to
// Utf8 after holding numbers is read once more. Memory: the columns, the marks of one line (a
// bit per byte), those of the line feeds of 4 KiB of the text, and one line's values before its
// end says whether it is valid. Keeps no state but the freed blocks large_allocator.hpp keeps for
// the next call; safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/lakehouse/columnar_batch.hpp"

namespace data_etl_engine::ingest {

struct NdjsonTable {
  lakehouse::ColumnarBatch batch{0};  // one column per key, in the order given, named by it
  std::uint64_t row_count = 0;        // non-blank lines
  std::uint64_t invalid_lines = 0;    // lines that are not one valid JSON object
  std::uint64_t first_invalid_line =
      0;  // its 1-based number in the text, blank lines counted; 0: none
};

// Lines end at a line feed, with a carriage return directly before it dropped, as split_lines
// cuts them; a line of JSON white space alone is blank and gives no row, so row i is the i-th
// line that is not blank. Keys are compared byte for byte with the decoded names; a key given
// twice gives two equal columns. Throws only std::bad_alloc and std::length_error.
[[nodiscard]] DATA_ETL_ENGINE_API NdjsonTable read_ndjson(std::string_view data,
                                                          std::span<const std::string_view> keys);

}  // namespace data_etl_engine::ingest
