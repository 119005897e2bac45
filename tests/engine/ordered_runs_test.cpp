#include "detail/ordered_runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using data_etl_engine::detail::do_runs_in_order;
using data_etl_engine::detail::Sharing;

constexpr std::size_t SLOTS = 3;

struct Slot {
  std::size_t run = 0;
  bool by_second = false;
};

struct Seen {
  std::vector<std::size_t> taken;  // the runs in the order the caller's thread took them
  std::vector<int> done;           // how often each run was done
  std::vector<bool> by_second;     // which thread did each run
  bool taken_off_the_callers_thread = false;
};

Seen run_all(std::size_t count, Sharing sharing) {
  std::array<Slot, SLOTS> slots{};
  std::vector<std::atomic<int>> done(count);
  Seen seen;
  seen.by_second.resize(count);
  const auto caller = std::this_thread::get_id();
  do_runs_in_order(
      count, slots, sharing,
      [&](std::size_t run, Slot& slot, bool by_second) {
        // A slot is the thread's alone: a run done into a slot still waiting to be taken would
        // overwrite an answer.
        slot.run = run;
        slot.by_second = by_second;
        ++done[run];
      },
      [&](std::size_t run, const Slot& slot) {
        if (std::this_thread::get_id() != caller) seen.taken_off_the_callers_thread = true;
        seen.taken.push_back(slot.run == run ? run : count + slot.run);
        seen.by_second[run] = slot.by_second;
      });
  for (const auto& times : done) seen.done.push_back(times.load());
  return seen;
}

// Every run is done once and taken on the caller's thread, in order, from its own slot; where
// they take turns, the second thread does exactly the odd runs, and alone it does none.
TEST(OrderedRuns, TakesEveryRunOnceInOrderOnTheCallersThread) {
  for (const Sharing sharing : {Sharing::Alone, Sharing::Either, Sharing::Alternate}) {
    for (const std::size_t count : {0U, 1U, 2U, 3U, 4U, 7U, 40U}) {
      SCOPED_TRACE(std::to_string(count) + " runs, sharing " +
                   std::to_string(static_cast<int>(sharing)));
      const Seen seen = run_all(count, sharing);
      std::vector<std::size_t> in_order(count);
      for (std::size_t run = 0; run < count; ++run) in_order[run] = run;
      EXPECT_EQ(seen.taken, in_order);
      EXPECT_EQ(seen.done, std::vector<int>(count, 1));
      EXPECT_FALSE(seen.taken_off_the_callers_thread);
      for (std::size_t run = 0; run < count; ++run) {
        const bool odd_in_turns = sharing == Sharing::Alternate && count > 1 && run % 2 == 1;
        if (sharing != Sharing::Either) {
          EXPECT_EQ(seen.by_second[run], odd_in_turns) << run;
        }
      }
    }
  }
}

// A failure on either thread, or in taking a run, comes out of the call, once the second thread
// has stopped: the call returns rather than waiting on a thread that will never finish.
TEST(OrderedRuns, AFailureOnEitherThreadComesOut) {
  struct Case {
    const char* where;
    std::size_t failing_run;
    bool in_take;
  };
  for (const Case c : {Case{"the caller's run", 2, false}, Case{"the second's run", 3, false},
                       Case{"the second's first run", 1, false}, Case{"a take", 4, true}}) {
    SCOPED_TRACE(c.where);
    std::array<Slot, SLOTS> slots{};
    std::size_t taken = 0;
    const auto attempt = [&] {
      do_runs_in_order(
          9, slots, Sharing::Alternate,
          [&](std::size_t run, Slot&, bool) {
            if (!c.in_take && run == c.failing_run) throw std::runtime_error("run failed");
          },
          [&](std::size_t run, Slot&) {
            if (c.in_take && run == c.failing_run) throw std::runtime_error("take failed");
            ++taken;
          });
    };
    EXPECT_THROW(attempt(), std::runtime_error);
    // The runs before a failed one may or may not have been taken; none after it is.
    if (c.in_take) {
      EXPECT_EQ(taken, c.failing_run);
    } else {
      EXPECT_LE(taken, c.failing_run);
    }
  }
}

// Call after call of a few short runs, where the second thread is still waiting, or just
// leaving, as the caller's thread returns. Told to stop through a way that could miss its
// wake-up (as MinGW's stop token did), some call here waits for ever.
TEST(OrderedRuns, CallAfterCallOfShortRunsEachEnd) {
  std::array<Slot, SLOTS> slots{};
  std::size_t total = 0;
  for (int call = 0; call < 2000; ++call) {
    const std::size_t count = 2 + static_cast<std::size_t>(call % 5);
    do_runs_in_order(
        count, slots, call % 2 == 0 ? Sharing::Either : Sharing::Alternate,
        [](std::size_t run, Slot& slot, bool) { slot.run = run; },
        [&](std::size_t, const Slot& slot) { total += slot.run; });
  }
  std::size_t expected = 0;
  for (int call = 0; call < 2000; ++call) {
    const std::size_t count = 2 + static_cast<std::size_t>(call % 5);
    expected += count * (count - 1) / 2;
  }
  EXPECT_EQ(total, expected);
}

}  // namespace
