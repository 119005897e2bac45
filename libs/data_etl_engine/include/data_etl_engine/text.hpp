// The text helpers the engines and the program share: trimming of Unicode white space,
// counting code points for field widths, and number formats that depend on no locale. They
// work on bytes and borrow their input; a trimmed text is a view into the text passed in.
// UTF-8 validation is the scanning layer's (text_scan.hpp).
// Every function here takes time linear in its text (or constant, for a number), keeps no state
// (but the freed blocks large_allocator.hpp keeps for the next call) and may be called from any
// number of threads at once. Those marked noexcept throw nothing; the others throw only what
// appending to a std::string throws (std::bad_alloc, and std::length_error for a text that cannot
// be held).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/detail/decimal.hpp"
#include "data_etl_engine/export.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine {

namespace detail {
// A printable ASCII character, which no white space is: the fast path of every trim.
[[nodiscard]] inline bool is_plain_ascii(char c) noexcept { return c > ' ' && c < '\x7f'; }
}  // namespace detail

// Strips characters with the Unicode White_Space property from either end. Safe on any bytes;
// a multi-byte white-space character is only recognised when it is whole.
[[nodiscard]] DATA_ETL_ENGINE_API std::string_view trim_start(std::string_view text) noexcept;
[[nodiscard]] DATA_ETL_ENGINE_API std::string_view trim_end(std::string_view text) noexcept;
[[nodiscard]] DATA_ETL_ENGINE_API std::string_view trim(std::string_view text) noexcept;

// The number of Unicode code points in UTF-8 `text`: field widths are counted this way.
[[nodiscard]] DATA_ETL_ENGINE_API std::size_t count_code_points(std::string_view text) noexcept;

// How many spaces pad `text` to `width` code points: none for a text that long or longer.
[[nodiscard]] DATA_ETL_ENGINE_API std::size_t padding_to(std::string_view text,
                                                         std::size_t width) noexcept;

// Append `text` padded with spaces to `width` code points, on the right or on the left; a
// longer text is written whole.
DATA_ETL_ENGINE_API void append_left_aligned(std::string& out, std::string_view text,
                                             std::size_t width);
DATA_ETL_ENGINE_API void append_right_aligned(std::string& out, std::string_view text,
                                              std::size_t width);

// Appends `value` with exactly `decimals` digits after the point, rounded as std::to_chars
// rounds (from the exact binary value, ties to even) and free of any locale; NaN and the
// infinities come out as "NaN", "inf" and "-inf".
DATA_ETL_ENGINE_API void append_fixed(std::string& out, double value, int decimals);
[[nodiscard]] DATA_ETL_ENGINE_API std::string format_fixed(double value, int decimals);

// The number that `digits` spells: ASCII decimal digits only (no sign, no space), at most
// 2^64 - 1; nothing for an empty text, any other character, or a larger number.
using detail::parse_uint;

// A number as a typed text column holds it, read with no locale. An int64 is an optional sign
// (+ or -) and a run of ASCII digits within -2^63 to 2^63 - 1. A float64 is an optional sign,
// digits with an optional fraction or a fraction alone ("5.", ".5"), and an optional exponent
// (e or E, an optional sign, digits), read as the nearest double: beyond a double's range, inf
// with its sign; below its smallest, 0 with its sign. Nothing for any other text, the empty one,
// white space, "inf" and "nan" among them.
[[nodiscard]] DATA_ETL_ENGINE_API std::optional<std::int64_t> parse_int64(
    std::string_view text) noexcept;
[[nodiscard]] DATA_ETL_ENGINE_API std::optional<double> parse_float64(
    std::string_view text) noexcept;

// A column of texts read as numbers: one value and one flag per text, an empty text a null
// (flag false, value 0).
template <typename T>
struct NumberColumn {
  std::vector<T> values;
  std::vector<bool> validity;
};

// `texts` read by parse_int64 or parse_float64, each non-empty one a number of that kind;
// nothing when one is not. Time linear in the texts' bytes; throws std::bad_alloc when memory
// runs out.
[[nodiscard]] DATA_ETL_ENGINE_API std::optional<NumberColumn<std::int64_t>> parse_int64_column(
    const TextList& texts);
[[nodiscard]] DATA_ETL_ENGINE_API std::optional<NumberColumn<double>> parse_float64_column(
    const TextList& texts);

// Appends the decimal digits of `value`.
DATA_ETL_ENGINE_API void append_uint(std::string& out, std::uint64_t value);
[[nodiscard]] DATA_ETL_ENGINE_API std::string format_uint(std::uint64_t value);

}  // namespace data_etl_engine
