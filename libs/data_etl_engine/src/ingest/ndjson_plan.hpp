// How extract_key_values works a text: in runs of bytes on two threads, or in one pass.
#pragma once

#include <cstddef>
#include <string_view>

#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "detail/ordered_runs.hpp"

namespace data_etl_engine::ingest {

struct NdjsonPlan {
  std::size_t run_bytes = std::size_t{1} << 18;  // a run reads these bytes
  // Taken only where the text holds a few runs.
  detail::Sharing sharing = detail::Sharing::Alone;
};

[[nodiscard]] NdjsonExtract extract_key_values(std::string_view data, std::string_view key,
                                               NdjsonPlan plan);

}  // namespace data_etl_engine::ingest
