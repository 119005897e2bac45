// The replay of a commit log, read on two threads where the log is long enough to pay for the
// second: each reads runs of lines on its own, the adds and removes they find are noted in the
// log's order by the caller's thread, and the live paths are then worked out and sorted in two
// halves, one on each.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "detail/ordered_runs.hpp"

namespace data_etl_engine::lakehouse {

struct ReplayPlan {
  std::size_t run_lines = 4096;  // lines a thread reads before it hands their notes on
  // Taken only where the log has a few runs of lines.
  detail::Sharing sharing = detail::Sharing::Alone;
};

[[nodiscard]] DeltaTableSnapshot replay_log(std::span<const std::string_view> lines,
                                            ReplayPlan plan);

}  // namespace data_etl_engine::lakehouse
