#include "log_replay.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "commit_log_reader.hpp"
#include "data_etl_engine/detail/text_table.hpp"
#include "data_etl_engine/text.hpp"
#include "detail/beside.hpp"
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
  std::size_t index = std::numeric_limits<std::size_t>::max();  // the run they are of
};

// The log's runs of lines: handed out to whichever thread asks first, and kept until the
// caller's thread has noted them in the log's order. A thread may read only a few runs ahead of
// the notes, so the memory held for them stays a few runs' worth.
class Runs {
 public:
  Runs(std::span<const std::string_view> lines, std::size_t run_lines, const LivePaths& live)
      : lines_(lines),
        run_lines_(std::max<std::size_t>(run_lines, 1)),
        count_((lines.size() + run_lines_ - 1) / run_lines_),
        slots_(make_slots(live, std::make_index_sequence<SLOTS>())) {
    // Taken here, on the caller's thread, for the reason LivePaths::sorted() gives: a line
    // makes at most two notes.
    for (std::size_t slot = 0; slot < std::min(count_, SLOTS); ++slot) {
      slots_[slot].batch.reserve(2 * std::min(run_lines_, lines_.size()));
    }
  }

  [[nodiscard]] std::size_t count() const noexcept { return count_; }

  // The second thread's work: reads runs until none is left to take or it is asked to stop.
  void read_beside(const std::stop_token& stop, LineReader& reader) noexcept {
    try {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (!changed_.wait(lock, stop, [this] { return next_ == count_ || may_take(); }) ||
            next_ == count_) {
          return;
        }
        const std::size_t index = next_++;
        lock.unlock();
        read(index, reader);
        lock.lock();
        slots_[index % SLOTS].index = index;
        changed_.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  }

  // The caller's thread's work: notes each run in order, and reads the next run not taken
  // while the one to note next is still being read. Returns the bytes the adds added.
  std::uint64_t note_all(LineReader& reader, LivePaths& live) {
    std::uint64_t added = 0;
    std::unique_lock lock(mutex_);
    while (noted_ < count_) {
      Run& run = slots_[noted_ % SLOTS];
      if (run.index == noted_) {
        lock.unlock();
        live.take(run.batch);
        added = saturated_sum(added, run.added);
        lock.lock();
        ++noted_;
        changed_.notify_all();
      } else if (may_take()) {
        const std::size_t index = next_++;
        lock.unlock();
        read(index, reader);
        lock.lock();
        slots_[index % SLOTS].index = index;
      } else if (failure_) {
        std::rethrow_exception(failure_);
      } else {
        changed_.wait(lock);
      }
    }
    return added;
  }

 private:
  static constexpr std::size_t SLOTS = 8;

  // Whether the next run may be read: its slot's notes have been taken.
  [[nodiscard]] bool may_take() const noexcept { return next_ < count_ && next_ < noted_ + SLOTS; }

  template <std::size_t... I>
  static std::array<Run, SLOTS> make_slots(const LivePaths& live, std::index_sequence<I...>) {
    return {(static_cast<void>(I), Run(live))...};
  }

  void read(std::size_t index, LineReader& reader) const {
    Run& run = slots_[index % SLOTS];
    run.batch.clear();
    run.added = 0;
    const std::size_t first = index * run_lines_;
    for (const std::string_view raw :
         lines_.subspan(first, std::min(run_lines_, lines_.size() - first))) {
      const std::string_view line = data_etl_engine::trim(raw);
      LineActions& actions = reader.actions;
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

  std::span<const std::string_view> lines_;
  std::size_t run_lines_;
  std::size_t count_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t next_ = 0;   // the first run no thread has taken
  std::size_t noted_ = 0;  // the runs noted so far
  std::exception_ptr failure_;
  // A run's slot is written by the thread that took it, alone, until it is noted.
  mutable std::array<Run, SLOTS> slots_;
};

}  // namespace

DeltaTableSnapshot replay_log(std::span<const std::string_view> lines, ReplayPlan plan) {
  // The live paths are views of `lines`, or of the readers' decoded copies.
  LivePaths live(lines.size());
  Runs runs(lines, plan.run_lines, live);
  LineReader own;
  LineReader beside;
  std::uint64_t total = 0;
  // A thread costs tens of microseconds to start: worth it for a few runs of lines.
  constexpr std::size_t RUNS_FOR_A_THREAD = 4;
  const bool beside_us = plan.second_thread && runs.count() >= RUNS_FOR_A_THREAD;
  {
    std::jthread thread;
    if (beside_us) {
      try {
        thread = std::jthread(
            [&runs, &beside](const std::stop_token& stop) { runs.read_beside(stop, beside); });
      } catch (const std::system_error&) {
        // No thread to be had: this one reads every run.
      }
    }
    total = runs.note_all(own, live);
  }
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files = std::move(live).sorted(beside_us);
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
