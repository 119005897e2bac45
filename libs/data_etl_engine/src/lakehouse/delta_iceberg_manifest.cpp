#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "commit_log_reader.hpp"
#include "data_etl_engine/detail/text_table.hpp"
#include "data_etl_engine/text.hpp"

namespace data_etl_engine::lakehouse {
namespace {

// The live paths in byte order, sorted as views so that each is copied once. The sort
// compares first the eight bytes after the prefix that all paths share, as one number, so
// that most comparisons touch no text.
TextList sorted_paths(const detail::TextTable<detail::NoValue>& live) {
  std::vector<std::string_view> paths;
  paths.reserve(live.size());
  std::size_t bytes = 0;
  live.for_each([&](std::string_view path, detail::NoValue) {
    paths.push_back(path);
    bytes += path.size();
  });
  // The paths lie in the table's memory in no useful order, and a large table's are in no
  // cache: each pass asks for those a few steps ahead.
  constexpr std::size_t AHEAD = 16;
  const auto fetch_ahead = [&paths](std::size_t i) {
    if (i + AHEAD < paths.size()) __builtin_prefetch(paths[i + AHEAD].data());
  };
  std::size_t common = paths.empty() ? 0 : paths.front().size();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fetch_ahead(i);
    const std::string_view path = paths[i];
    const auto limit = static_cast<std::ptrdiff_t>(std::min(common, path.size()));
    common = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.begin() + limit, paths.front().begin()).first -
        path.begin());
  }
  struct Keyed {
    std::uint64_t prefix;  // the bytes after the common ones, big-endian, zero-padded
    std::string_view path;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(paths.size());
  for (std::size_t n = 0; n < paths.size(); ++n) {
    fetch_ahead(n);
    const std::string_view path = paths[n];
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t at = common + i;
      prefix = prefix << 8 | (at < path.size() ? static_cast<std::uint8_t>(path[at]) : 0U);
    }
    keyed.push_back({prefix, path});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.path < b.path;
  });
  TextList sorted;
  sorted.reserve(keyed.size(), bytes);
  for (const Keyed& entry : keyed) sorted.push_back(entry.path);
  return sorted;
}

}  // namespace

std::optional<DeltaCommitAction> read_commit_action(std::string_view line) {
  const std::string_view trimmed = data_etl_engine::trim(line);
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
  // Each line's actions are applied while the next line is read: its paths are hashed and
  // their index slots fetched as soon as it is read, so the table waits less for memory.
  struct Pending {
    LineActions actions;
    detail::TextKey add;
    detail::TextKey remove;
  };
  Pending pending[2];
  bool waiting = false;  // whether pending[1 - next] holds a line to apply
  std::size_t next = 0;
  const auto apply = [&](const Pending& line) {
    if (line.actions.has_add) {
      // The total saturates instead of wrapping around.
      const std::uint64_t size = line.actions.add.size_bytes;
      total = size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + size;
      live.insert(line.add);
    }
    if (line.actions.has_remove) live.erase(line.remove);
  };
  for (const std::string_view raw : lines) {
    const std::string_view line = data_etl_engine::trim(raw);
    Pending& read = pending[next];
    if (line.empty() || !reader.read(line, read.actions)) continue;
    if (read.actions.has_add) {
      read.add = live.key(read.actions.add.path);
      live.prefetch(read.add);
    }
    if (read.actions.has_remove) {
      read.remove = live.key(read.actions.remove.path);
      live.prefetch(read.remove);
    }
    if (waiting) apply(pending[1 - next]);
    waiting = true;
    next = 1 - next;
  }
  if (waiting) apply(pending[1 - next]);
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files = sorted_paths(live);
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
