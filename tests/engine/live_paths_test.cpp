#include "lakehouse/live_paths.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using data_etl_engine::lakehouse::LivePaths;

// Adds and removes drawn from a small set of paths, so each path is added, removed and added
// again many times, against a std::set replayed in the same order. The paths differ in length
// and some share long prefixes.
std::vector<std::string> live_after(std::size_t expected, std::size_t window, LivePaths::Hash hash,
                                    std::size_t steps, std::set<std::string>& model) {
  std::deque<std::string> texts;  // each note's bytes, alive until the set is read
  LivePaths live(expected, window, hash);
  // The empty path, live from first to last through every compaction: it has no bytes to
  // compare, and may have no address.
  live.add({});
  model.insert(std::string());
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t step = 0; step < steps; ++step) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::size_t n = 1 + state % 300;
    std::string path = std::string(n % 70, 'p') + std::to_string(n);
    texts.push_back(path);
    if ((state >> 20) % 3 == 0) {
      live.remove(texts.back());
      model.erase(path);
    } else {
      live.add(texts.back());
      model.insert(path);
    }
  }
  const data_etl_engine::TextList sorted = std::move(live).sorted();
  return std::vector<std::string>(sorted.begin(), sorted.end());
}

// Paths of one size share a hash, so the replay, which takes a path with another's hash and
// size for it until their bytes are compared, must find out and compare bytes instead.
std::uint64_t hash_of_size(std::string_view path) noexcept {
  return path.size() * 0x9E3779B97F4A7C15ULL;
}

TEST(LivePaths, KeepsOnlyTheLiveNotesAcrossCompactions) {
  struct Case {
    std::size_t expected;  // one part, or many
    std::size_t window;    // never reached, or reached again and again
    LivePaths::Hash hash = nullptr;
  };
  for (const Case c :
       {Case{1, std::size_t{1} << 20}, Case{1, 1}, Case{1, 37}, Case{100'000, 37},
        Case{100'000, 500}, Case{100'000, 1 << 20}, Case{1, std::size_t{1} << 20, hash_of_size},
        Case{100'000, 37, hash_of_size}}) {
    SCOPED_TRACE(testing::Message() << "expected " << c.expected << ", window " << c.window
                                    << (c.hash != nullptr ? ", colliding hash" : ""));
    std::set<std::string> model;
    const std::vector<std::string> live = live_after(c.expected, c.window, c.hash, 20'000, model);
    EXPECT_EQ(live, std::vector<std::string>(model.begin(), model.end()));
  }
}

// Two paths of one hash met early, then a long run of paths named again: the two are told
// apart however many other repeats are compared after them.
TEST(LivePaths, TellsApartPathsOfOneHashMetBeforeALongRunOfRepeats) {
  const LivePaths::Hash two_bytes_collide = [](std::string_view path) noexcept -> std::uint64_t {
    return path.size() == 2 ? 42 : std::hash<std::string_view>{}(path);
  };
  LivePaths live(1, std::size_t{1} << 20, two_bytes_collide);
  live.add("a1");
  live.add("b1");
  for (int i = 0; i < 40'000; ++i) {
    live.add("repeated");
    live.remove("repeated");
  }
  const data_etl_engine::TextList sorted = std::move(live).sorted();
  EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.end()),
            (std::vector<std::string>{"a1", "b1"}));
}

}  // namespace
