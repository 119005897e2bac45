#include "log_replay.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "commit_log_reader.hpp"
#include "detail/text_table.hpp"
#include "data_etl_engine/text.hpp"
#include "detail/ordered_runs.hpp"
#include "live_paths.hpp"

namespace data_etl_engine::lakehouse {
namespace {

// The total saturates instead of wrapping around; so does any sum of parts of it.
std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// What a thread reads lines with. A path that had escapes is kept decoded in its arena, which
// the live paths view until the replay ends.
struct alignas(128) LineReader {
  CommitLogReader reader;
  LineActions actions;
  detail::TextArena decoded;
};

// The notes a run of lines made, and the bytes its adds added.
struct alignas(128) Run {
  explicit Run(const LivePaths& live) : batch(live.batch()) {}
  LivePaths::Batch batch;
  std::uint64_t added = 0;
};

constexpr std::size_t SLOTS = 8;

template <std::size_t... I>
std::array<Run, SLOTS> make_slots(const LivePaths& live, std::index_sequence<I...>) {
  return {(static_cast<void>(I), Run(live))...};
}

// Reads `lines` into `run`.
void read(std::span<const std::string_view> lines, LineReader& reader, Run& run) {
  run.batch.clear();
  run.added = 0;
  LineActions& actions = reader.actions;
  for (const std::string_view raw : lines) {
    const std::string_view line = data_etl_engine::trim(raw);
    if (line.empty() || !reader.reader.read(line, actions)) continue;
    if (actions.has_add) {
      run.added = saturated_sum(run.added, actions.add.size_bytes);
      const LineText& path = actions.add.path;
      run.batch.add(path.of_line() ? path.view() : reader.decoded.store(path.view()));
    }
    if (actions.has_remove) {
      const LineText& path = actions.remove.path;
      run.batch.remove(path.of_line() ? path.view() : reader.decoded.store(path.view()));
    }
  }
}

}  // namespace

DeltaTableSnapshot replay_log(std::span<const std::string_view> lines, ReplayPlan plan) {
  // The live paths are views of `lines`, or of the readers' decoded copies.
  LivePaths live(lines.size());
  const std::size_t run_lines = std::max<std::size_t>(plan.run_lines, 1);
  const std::size_t runs = (lines.size() + run_lines - 1) / run_lines;
  // A thread costs tens of microseconds to start: worth it for a few runs of lines.
  constexpr std::size_t RUNS_FOR_A_THREAD = 4;
  const detail::Sharing sharing = runs >= RUNS_FOR_A_THREAD ? plan.sharing : detail::Sharing::Alone;
  std::array<Run, SLOTS> slots = make_slots(live, std::make_index_sequence<SLOTS>());
  // Taken here, on the caller's thread, for the reason LivePaths::sorted() gives: a line
  // makes at most two notes.
  for (std::size_t slot = 0; slot < std::min(runs, SLOTS); ++slot) {
    slots[slot].batch.reserve(2 * std::min(run_lines, lines.size()));
  }
  std::array<LineReader, 2> readers;  // the caller's thread's, and the second's
  std::uint64_t total = 0;
  detail::do_runs_in_order(
      runs, slots, sharing,
      [&](std::size_t run, Run& slot, bool by_second) {
        const std::size_t first = run * run_lines;
        read(lines.subspan(first, std::min(run_lines, lines.size() - first)),
             readers[by_second ? 1 : 0], slot);
      },
      [&](std::size_t, const Run& slot) {
        live.take(slot.batch);
        total = saturated_sum(total, slot.added);
      });
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files = std::move(live).sorted(sharing);
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
