/*
 * Turns commit-log lines into owned action records, or replays a whole log into a sorted list of
 * the live paths and a byte total. The public functions forward to those in the detail namespace,
 * where a CommitLogReader parses each trimmed line into LineActions. Replay feeds those to a
 * LivePaths set in line order, which decides whether a path ends up live.
 */
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "commit_log_reader.hpp"
#include "data_etl_engine/text.hpp"
#include "live_paths.hpp"

namespace data_etl_engine::lakehouse {

std::optional<DeltaCommitAction> read_commit_action(std::string_view line) {
  detail::CommitLogReader reader;
  return detail::read_commit_action(reader, line);
}

DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines) {
  return detail::replay_delta_log(lines, detail::LivePaths::WINDOW);
}

}  // namespace data_etl_engine::lakehouse

namespace data_etl_engine::detail {

std::optional<lakehouse::DeltaCommitAction> read_commit_action(CommitLogReader& reader,
                                                               std::string_view line) {
  using namespace lakehouse;
  const std::string_view trimmed = data_etl_engine::trim(line);
  LineActions actions;
  if (trimmed.empty() || !reader.read(trimmed, actions)) return std::nullopt;
  DeltaCommitAction action;
  if (actions.has_add) {
    const auto& add = actions.add;
    // The path is copied into a string because its view may be of `line` or of the local
    // `actions`, which dies on return.
    action.add = DeltaAddFile{std::string(add.path.view()), add.size_bytes,
                              add.modification_time_ms, add.data_change};
  }
  if (actions.has_remove) {
    const auto& remove = actions.remove;
    action.remove = DeltaRemoveFile{std::string(remove.path.view()), remove.deletion_timestamp_ms};
  }
  if (actions.has_commit_info) {
    const auto& info = actions.commit_info;
    action.commit_info =
        DeltaCommitInfo{info.version, std::string(info.operation.view()), info.timestamp_ms};
  }
  return action;
}

lakehouse::DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines,
                                               std::size_t window) {
  using namespace lakehouse;
  // The live paths are views of `lines`, or of the set's own copies of paths that had escapes.
  LivePaths live(lines.size(), window);
  // A path with escapes lies in a buffer of `actions` that a later line overwrites, so the set
  // must copy it; the others stay valid as long as `lines` does.
  const auto bytes_of = [](const LineText& path) {
    return path.of_line() ? LivePaths::Bytes::kept : LivePaths::Bytes::passing;
  };
  std::uint64_t total = 0;
  CommitLogReader reader;
  LineActions actions;
  for (const std::string_view raw : lines) {
    const std::string_view line = data_etl_engine::trim(raw);
    // A rejected line is skipped whole and the replay goes on.
    if (line.empty() || !reader.read(line, actions)) continue;
    if (actions.has_add) {
      // The total saturates instead of wrapping around.
      const std::uint64_t size = actions.add.size_bytes;
      // Comparing with the room left avoids the overflow itself: with 5 left, a size of 5 reaches
      // the maximum exactly and 6 is clamped to it.
      total = size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + size;
      live.add(actions.add.path.view(), bytes_of(actions.add.path));
    }
    // Runs after the add, so a line that adds and removes one path leaves it not live.
    if (actions.has_remove) live.remove(actions.remove.path.view(), bytes_of(actions.remove.path));
  }
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  // Consumes the set, whose note memory becomes the list's bytes, so `live` must not be used
  // afterwards.
  snapshot.active_files = std::move(live).sorted();
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::detail
