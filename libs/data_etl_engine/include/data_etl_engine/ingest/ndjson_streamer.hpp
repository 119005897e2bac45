// Pulls the string value of one key out of every line of newline-delimited JSON by a text
// search, not a parse: the first occurrence of the quoted key, the next colon, optional white
// space, then a quoted string up to the next quote (escapes are not interpreted). Also counts
// the lines that are not blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine::ingest {

inline constexpr std::string_view NDJSON_SAMPLE =
    "{\"user_id\":\"U101\",\"amount\":400}\n{\"user_id\":\"U102\",\"amount\":850}\n"
    "{\"user_id\":\"U103\",\"amount\":1200}\n";
inline constexpr std::string_view DEMO_ORDERS_NDJSON =
    "{\"order_id\":\"O1\"}\n{\"order_id\":\"O2\"}\n";

struct NdjsonExtract {
  std::vector<std::string> target_keys;  // the one key searched for
  std::uint64_t total_lines = 0;         // lines with something besides white space
  std::uint64_t matched_count = 0;       // the number of matched_values
  TextList matched_values;               // at most one per line, in line order, unquoted
};

// Takes any bytes and any key; bytes that are not UTF-8 give the result of an empty text. The
// key is searched for exactly as given, with no JSON escaping; a key that holds a line feed is
// found nowhere. Returns the key, the count of lines that are not blank and the values, which
// the result owns: `data` and `key` may go once the call returns.
// Throws std::bad_alloc when memory runs out, and std::length_error for values that cannot be
// held; nothing else.
// Cost: time linear in the bytes, whatever the key and the text: a candidate of a key of up to
// 64 bytes is compared at most once, and a longer key is confirmed without comparing any byte
// of the text twice. Memory: the values' bytes (at most the input) and 4 bytes per value (8 past
// 4 GiB), with room for n/4 bytes of values and n/32 values taken up front; the key's bytes
// twice (in the result and in the pattern searched for); and, for a key of more than 64 bytes,
// the search's table of 8 bytes per key byte.
// Threads: safe to call from any number of threads at once; it keeps no state but the freed
// blocks large_allocator.hpp keeps for the next call, and does all its work on the calling
// thread.
[[nodiscard]] DATA_ETL_ENGINE_API NdjsonExtract extract_key_values(std::string_view data,
                                                                   std::string_view key);

}  // namespace data_etl_engine::ingest
