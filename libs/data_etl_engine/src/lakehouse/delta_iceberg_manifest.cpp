/*
 * Parses one commit-log line into an action that owns its strings, and hands a whole log to
 * replay_log with a plan that sets only the sharing.
 */
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <optional>
#include <utility>

#include "commit_log_reader.hpp"
#include "data_etl_engine/text.hpp"
#include "log_replay.hpp"

namespace data_etl_engine::lakehouse {

std::optional<DeltaCommitAction> read_commit_action(std::string_view line) {
  const std::string_view trimmed = data_etl_engine::trim(line);
  CommitLogReader reader;
  LineActions actions;
  // A blank line and an invalid one both give nullopt, so callers cannot tell them apart.
  if (trimmed.empty() || !reader.read(trimmed, actions)) return std::nullopt;
  DeltaCommitAction action;
  if (actions.has_add) {
    const auto& add = actions.add;
    // The path may still view the caller's line, or a copy inside the local actions, so it must
    // become a string before returning.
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
  // A line that read accepts without setting a flag gives an engaged result with no action in it.
  return action;
}

DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines) {
  return replay_log(lines, ReplayPlan{.sharing = detail::sharing_here()});
}

}  // namespace data_etl_engine::lakehouse
