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

using data_etl_engine::detail::Sharing;
using data_etl_engine::lakehouse::LivePaths;

// Adds and removes drawn from a small set of paths, so each path is added, removed and added
// again many times, against a std::set replayed in the same order. The paths differ in length
// and some share long prefixes.
// The notes go straight in (batch 0), or through batches of that many taken in order; the sort
// runs on one thread or two.
struct Way {
  std::size_t batch;
  Sharing sharing;
};

std::vector<std::string> live_after(std::size_t expected, std::size_t window, LivePaths::Hash hash,
                                    Way way, std::size_t steps, std::set<std::string>& model) {
  std::deque<std::string> texts;  // each note's bytes, alive until the set is read
  LivePaths live(expected, window, hash);
  LivePaths::Batch batch = live.batch();
  std::size_t batched = 0;
  const auto note = [&](std::string_view path, bool removed) {
    if (way.batch == 0) {
      removed ? live.remove(path) : live.add(path);
      return;
    }
    removed ? batch.remove(path) : batch.add(path);
    if (++batched % way.batch == 0) {
      live.take(batch);
      batch.clear();
    }
  };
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
    const bool removed = (state >> 20) % 3 == 0;
    note(texts.back(), removed);
    removed ? model.erase(path) : model.insert(path).second;
  }
  live.take(batch);
  const data_etl_engine::TextList sorted = std::move(live).sorted(way.sharing);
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
    for (const Way way : {Way{0, Sharing::Alone}, Way{1, Sharing::Alternate},
                          Way{7, Sharing::Either}, Way{1000, Sharing::Alternate}}) {
      SCOPED_TRACE(testing::Message()
                   << "expected " << c.expected << ", window " << c.window
                   << (c.hash != nullptr ? ", colliding hash" : "") << ", batch " << way.batch
                   << ", sharing " << static_cast<int>(way.sharing));
      std::set<std::string> model;
      const std::vector<std::string> live =
          live_after(c.expected, c.window, c.hash, way, 20'000, model);
      EXPECT_EQ(live, std::vector<std::string>(model.begin(), model.end()));
    }
  }
}

// The sort keys start after the bytes every live path begins with. Batches learn those bytes
// apart, each from its own paths, and what the paths share is what each batch's share and what
// its first path shares with the paths before: the sort must still see every byte in which the
// paths differ, wherever the batches begin.
// Thousands of paths take the radix sort, and two threads split them by key.
TEST(LivePaths, SortsByTheBytesThePathsShareAcrossBatches) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    // Three thousands, each of 40 bytes the same in all its paths: the first two differ in
    // their first byte alone, the last shares three bytes with the first. Past its first byte,
    // the second thousand would sort before the first.
    const std::string shared = i < 1000   ? "s" + std::string(39, 'z')
                               : i < 2000 ? "t" + std::string(39, 'a')
                                          : "szz" + std::string(37, 'a');
    std::string digits = std::to_string((i * 7919) % 3000);
    paths.push_back(shared + std::string(5 - digits.size(), '0') + digits + "x" +
                    std::to_string(i % 7));
  }
  const std::vector<std::string> expected = [&paths] {
    std::set<std::string> model(paths.begin(), paths.end());
    return std::vector<std::string>(model.begin(), model.end());
  }();
  for (const std::size_t size : {std::size_t{1}, std::size_t{999}, std::size_t{1000},
                                 std::size_t{2000}, std::size_t{3000}}) {
    for (const Sharing sharing : {Sharing::Alone, Sharing::Alternate}) {
      SCOPED_TRACE(testing::Message()
                   << "batch " << size << ", sharing " << static_cast<int>(sharing));
      LivePaths live(paths.size());
      LivePaths::Batch batch = live.batch();
      for (std::size_t i = 0; i < paths.size(); ++i) {
        batch.add(paths[i]);
        if ((i + 1) % size == 0) {
          live.take(batch);
          batch.clear();
        }
      }
      live.take(batch);
      const data_etl_engine::TextList sorted = std::move(live).sorted(sharing);
      EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.end()), expected);
    }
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

// Tens of thousands of live paths: each of the ranges of keys that the two threads sort apart
// holds enough to be sorted by the keys' bytes, one pass for each byte that differs in it, an
// odd count in some ranges and an even one in others. Every path of a key comes out in order.
TEST(LivePaths, SortsTensOfThousandsOfPathsInRangesOfKeys) {
  std::vector<std::string> paths;
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < 40'000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::string key;
    for (int letter = 0; letter < 7; ++letter) {
      key += static_cast<char>('a' + (state >> (5 * letter)) % 26);
    }
    // Every tenth key again, with another ending: paths of one key, told apart past it.
    paths.push_back("table/" + key + "z" + std::to_string(i % 10 == 0 ? 0 : 1));
    if (i % 10 == 0) paths.push_back("table/" + key + "z" + std::to_string(2));
  }
  std::set<std::string> model(paths.begin(), paths.end());
  for (const Sharing sharing : {Sharing::Alone, Sharing::Alternate, Sharing::Either}) {
    SCOPED_TRACE(static_cast<int>(sharing));
    LivePaths live(paths.size());
    for (const std::string& path : paths) live.add(path);
    const data_etl_engine::TextList sorted = std::move(live).sorted(sharing);
    EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.end()),
              std::vector<std::string>(model.begin(), model.end()));
  }
}

}  // namespace
