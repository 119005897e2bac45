// A hash for text-keyed standard maps and sets that accepts std::string_view lookups, so a
// probe never builds a std::string; seeded like the text tables.
#pragma once

#include <cstddef>
#include <string_view>

#include "data_etl_engine/detail/text_table.hpp"

namespace data_etl_engine::detail {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(hash_text(text, process_hash_seed()));
  }
};

}  // namespace data_etl_engine::detail
