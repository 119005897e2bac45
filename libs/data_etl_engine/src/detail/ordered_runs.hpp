// Work cut into runs that the caller's thread and a second one do, each taking the next run
// no thread has taken, and whose results the caller's thread then takes in the runs' order.
// The two threads need not be as fast as each other: where one processor is slower than the
// other, or shared, each does the runs it can, where a fixed half each would wait for the
// slower one.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace data_etl_engine::detail {

// Who does the runs: the caller's thread alone; whichever of it and a second thread is free;
// or the caller's thread the even runs and the second the odd ones, for work already shared out
// between them and for tests that must see both at work.
enum class Sharing { Alone, Either, Alternate };

// Either where a second thread would run beside the caller's rather than take turns with it.
[[nodiscard]] inline Sharing sharing_here() noexcept {
  return std::thread::hardware_concurrency() > 1 ? Sharing::Either : Sharing::Alone;
}

// Does runs 0 to count - 1: do_run(run, slot, by_second) on either thread, where `by_second`
// says whether the second thread does it (so each thread may keep tools of its own), and then
// take(run, slot) on the caller's thread, in order. A run's slot is the thread's alone until
// the run is taken; at most SLOTS runs are done ahead of the last one taken, so the slots'
// memory serves run after run and stays a few runs' worth. Alone, for fewer than two runs, or
// where no thread can be had, the caller's thread does every run itself.
// An exception from either thread comes out here, once the second thread has stopped.
template <std::size_t SLOTS, typename Slot, typename Do, typename Take>
void do_runs_in_order(std::size_t count, std::array<Slot, SLOTS>& slots, Sharing sharing,
                      Do&& do_run, Take&& take) {
  static_assert(SLOTS > 0);
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;                // the caller's thread is leaving: the second one is to end
  std::size_t next = 0;                 // the first run no thread has taken
  std::size_t taken = 0;                // the runs the caller's thread has taken
  std::array<std::size_t, SLOTS> done;  // the run each slot holds, once it is done
  done.fill(NONE);
  std::exception_ptr failure;
  // Whether the next run may be done by the caller's thread, or by the second: its slot's last
  // run has been taken, and, where they take turns, it is this thread's.
  const auto may_do = [&](bool by_second) {
    return next < count && next < taken + SLOTS &&
           (sharing != Sharing::Alternate || next % 2 == (by_second ? 1U : 0U));
  };
  // Does the next run with the lock released; the lock is held again on return.
  const auto do_next = [&](std::unique_lock<std::mutex>& lock, bool by_second) {
    const std::size_t run = next++;
    lock.unlock();
    do_run(run, slots[run % SLOTS], by_second);
    lock.lock();
    done[run % SLOTS] = run;
    changed.notify_all();
  };

  // A plain thread told to stop through `stopping`, not a std::jthread's stop token: with
  // MinGW, a wait that a stop token ends leaves through a semaphore built on the atomic wait,
  // which can miss its wake-up, and the join after it then never returns.
  std::thread second;
  if (sharing != Sharing::Alone && count > 1) {
    try {
      second = std::thread([&]() noexcept {
        try {
          std::unique_lock lock(mutex);
          while (true) {
            changed.wait(lock, [&] { return stopping || next == count || may_do(true); });
            if (stopping || next == count) break;
            do_next(lock, true);
          }
        } catch (...) {
          const std::lock_guard lock(mutex);
          failure = std::current_exception();
          changed.notify_all();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: this one does every run.
    }
  }
  if (!second.joinable()) sharing = Sharing::Alone;
  // The second thread, if any, is told to stop and joined when this returns, or throws.
  struct StopOnLeaving {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopping;
    std::thread& second;
    ~StopOnLeaving() {
      if (!second.joinable()) return;
      {
        const std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
      second.join();
    }
  };
  const StopOnLeaving stop_on_leaving{mutex, changed, stopping, second};
  std::unique_lock lock(mutex);
  while (taken < count) {
    Slot& slot = slots[taken % SLOTS];
    if (done[taken % SLOTS] == taken) {
      lock.unlock();
      take(taken, slot);
      lock.lock();
      ++taken;
      changed.notify_all();
    } else if (may_do(false)) {
      do_next(lock, false);
    } else if (failure) {
      std::rethrow_exception(failure);
    } else {
      changed.wait(lock);
    }
  }
}

}  // namespace data_etl_engine::detail
