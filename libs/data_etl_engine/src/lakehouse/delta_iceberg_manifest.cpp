#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "data_etl_engine/detail/text.hpp"
#include "data_etl_engine/detail/text_table.hpp"

#include "commit_log_reader.hpp"

namespace data_etl_engine::lakehouse {
namespace {

// The live paths in byte order, sorted as views so that each is copied once.
TextList sorted_paths(const detail::TextTable<detail::NoValue>& live) {
  std::vector<std::string_view> paths;
  paths.reserve(live.size());
  std::size_t bytes = 0;
  live.for_each([&](std::string_view path, detail::NoValue) {
    paths.push_back(path);
    bytes += path.size();
  });
  std::sort(paths.begin(), paths.end());
  TextList sorted;
  sorted.reserve(paths.size(), bytes);
  for (const std::string_view path : paths) sorted.push_back(path);
  return sorted;
}

}  // namespace

std::optional<DeltaCommitAction> read_commit_action(std::string_view line) {
  const std::string_view trimmed = detail::trim(line);
  CommitLogReader reader;
  LineActions actions;
  if (trimmed.empty() || !reader.read(trimmed, actions)) return std::nullopt;
  DeltaCommitAction action;
  if (actions.has_add) action.add = actions.add;
  if (actions.has_remove) action.remove = actions.remove;
  if (actions.has_commit_info) action.commit_info = actions.commit_info;
  return action;
}

DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines) {
  detail::TextTable<detail::NoValue> live;
  std::uint64_t total = 0;
  CommitLogReader reader;
  LineActions actions;
  for (const std::string_view raw : lines) {
    const std::string_view line = detail::trim(raw);
    if (line.empty() || !reader.read(line, actions)) continue;
    if (actions.has_add) {
      // The total saturates instead of wrapping around.
      const std::uint64_t size = actions.add.size_bytes;
      total = size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + size;
      live.insert(actions.add.path);
    }
    if (actions.has_remove) live.erase(actions.remove.path);
  }
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files = sorted_paths(live);
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
