#include "detail/text_hash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using data_etl_engine::detail::draw_seed;
using data_etl_engine::detail::EntropySource;
using data_etl_engine::detail::system_entropy_sources;

bool refuses(std::uint64_t&) noexcept { return false; }
bool answers_42(std::uint64_t& seed) noexcept {
  seed = 42;
  return true;
}

// A sandbox may forbid the system's random source for good; the seed must then come from the
// next source, or from the process itself, and never keep the run waiting.
TEST(HashSeed, FallsBackWhenASourceFails) {
  const EntropySource failing_first[] = {refuses, answers_42};
  EXPECT_EQ(draw_seed(failing_first), 42U);
  const EntropySource best_first[] = {answers_42, refuses};
  EXPECT_EQ(draw_seed(best_first), 42U);

  // With no source at all, each draw still differs from the others.
  const EntropySource none_answer[] = {refuses, refuses};
  std::set<std::uint64_t> drawn;
  for (int i = 0; i < 100; ++i) drawn.insert(draw_seed(none_answer));
  drawn.insert(draw_seed({}));
  EXPECT_EQ(drawn.size(), 101U);
}

TEST(HashSeed, EverySystemSourceAnswersHere) {
  ASSERT_GE(system_entropy_sources().size(), 2U);
  for (const EntropySource source : system_entropy_sources()) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_TRUE(source(first));
    ASSERT_TRUE(source(second));
    EXPECT_NE(first, second) << "two draws of 64 random bits agree";
  }
}

#ifndef _WIN32
// A broken or hostile image may put anything where the random device belongs. Each must be
// passed over at once: a FIFO with no writer would keep an open that waits stalled for ever, so
// the call runs on a thread of its own and a stall fails the test instead of hanging it.
TEST(HashSeed, TakesOnlyACharacterDevice) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("brannoway_seed_" + std::to_string(getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "file") << "sixteen bytes!!!";
  struct Case {
    std::string path;
    bool answers;
  };
  const Case cases[] = {
      {"/dev/urandom", true}, {(dir / "fifo").string(), false},    {(dir / "file").string(), false},
      {dir.string(), false},  {(dir / "missing").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answered->get_future();
    std::thread([answered, path = c.path] {
      std::uint64_t seed = 0;
      answered->set_value(data_etl_engine::detail::seed_from_character_device(path.c_str(), seed));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "still waiting after 10 seconds";
    EXPECT_EQ(result.get(), c.answers);
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
