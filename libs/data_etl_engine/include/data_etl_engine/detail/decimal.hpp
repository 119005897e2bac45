// Decimal digits read as an unsigned number, with the overflow check every reader of numbers
// needs; std::from_chars does the reading, so no locale applies.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "data_etl_engine/export.hpp"

namespace data_etl_engine::detail {

// The number that `digits` spells: ASCII decimal digits only (no sign, no space), at most
// 2^64 - 1; nothing for an empty text, any other character, or a larger number.
[[nodiscard]] inline std::optional<std::uint64_t> parse_uint(std::string_view digits) noexcept {
  std::uint64_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace data_etl_engine::detail
