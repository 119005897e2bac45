// Two pieces of work at once: one on a second thread, one on the caller's.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace data_etl_engine::detail {

// Runs `work` on a second thread while the caller's runs `own`, and returns when both are
// done. Where no thread can be had, the caller's runs both, `work` first. An exception from
// either comes out here once both are done, `own`'s before `work`'s.
template <typename Work, typename Own>
void run_beside(Work&& work, Own&& own) {
  std::exception_ptr failure;
  std::thread thread;
  try {
    thread = std::thread([&work, &failure]() noexcept {
      try {
        std::forward<Work>(work)();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    std::forward<Work>(work)();
    std::forward<Own>(own)();
    return;
  }
  try {
    std::forward<Own>(own)();
  } catch (...) {
    thread.join();
    throw;
  }
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace data_etl_engine::detail
