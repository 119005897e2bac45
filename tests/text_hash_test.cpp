#include "data_etl_engine/detail/text_hash.hpp"

#include <gtest/gtest.h>

#include <set>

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

}  // namespace
