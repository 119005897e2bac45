// A hash for text-keyed maps and sets that accepts std::string_view lookups, so a probe never
// builds a std::string.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace data_etl_engine::detail {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace data_etl_engine::detail
