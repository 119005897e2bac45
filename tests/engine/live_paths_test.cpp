#include "lakehouse/live_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using data_etl_engine::detail::LivePaths;

using Bytes = LivePaths::Bytes;

// Passing bytes are overwritten once the call returns: only the set's copy is left.
void add(LivePaths& live, std::string_view path, Bytes bytes) {
  if (bytes == Bytes::kept) return live.add(path, bytes);
  std::string passing(path);
  live.add(passing, bytes);
  passing.assign(passing.size(), '#');
}

void remove(LivePaths& live, std::string_view path, Bytes bytes) {
  if (bytes == Bytes::kept) return live.remove(path, bytes);
  std::string passing(path);
  live.remove(passing, bytes);
  passing.assign(passing.size(), '#');
}

std::vector<std::string> sorted(LivePaths&& live) {
  const data_etl_engine::TextList paths = std::move(live).sorted();
  return std::vector<std::string>(paths.begin(), paths.end());
}

// Adds and removes drawn from a small set of paths, so each path is added, removed and added
// again many times, against a std::set replayed in the same order. The paths differ in length,
// some share long prefixes and many are prefixes of others.
std::vector<std::string> live_after(std::size_t expected, std::size_t window, LivePaths::Hash hash,
                                    Bytes bytes, std::size_t steps, std::set<std::string>& model) {
  std::deque<std::string> texts;  // each note's bytes, alive until the set is read
  LivePaths live(expected, window, hash);
  // The empty path, live from first to last through every compaction: it has no bytes to
  // compare, and may have no address.
  live.add({}, Bytes::kept);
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
    removed ? remove(live, texts.back(), bytes) : add(live, texts.back(), bytes);
    removed ? model.erase(path) : model.insert(path).second;
  }
  return sorted(std::move(live));
}

// Paths of one size share a hash, so the replay, which takes a path with another's hash and
// size for it until their bytes are compared, must find out and compare bytes instead.
std::uint64_t hash_of_size(std::string_view path) noexcept {
  return path.size() * 0x9E3779B97F4A7C15ULL;
}

// Every path has the same hash: only sizes and bytes tell paths apart, and a path that begins
// another ("p1", "p10") is not it.
std::uint64_t one_hash(std::string_view) noexcept { return 0x5DEECE66DULL; }

TEST(LivePaths, KeepsOnlyTheLiveNotesAcrossCompactions) {
  struct Case {
    std::size_t expected;  // one part, or many
    std::size_t window;    // never reached, or reached again and again
    LivePaths::Hash hash = nullptr;
  };
  for (const Case c :
       {Case{1, std::size_t{1} << 20}, Case{1, 1}, Case{1, 37}, Case{100'000, 37},
        Case{100'000, 500}, Case{100'000, 1 << 20}, Case{1, std::size_t{1} << 20, hash_of_size},
        Case{100'000, 37, hash_of_size}, Case{1, 37, one_hash}, Case{100'000, 500, one_hash}}) {
    for (const Bytes bytes : {Bytes::kept, Bytes::passing}) {
      SCOPED_TRACE(testing::Message() << "expected " << c.expected << ", window " << c.window
                                      << (c.hash == hash_of_size ? ", a hash per size"
                                          : c.hash == one_hash   ? ", one hash"
                                                                 : "")
                                      << (bytes == Bytes::passing ? ", copies" : ""));
      std::set<std::string> model;
      const std::vector<std::string> live =
          live_after(c.expected, c.window, c.hash, bytes, 20'000, model);
      EXPECT_EQ(live, std::vector<std::string>(model.begin(), model.end()));
    }
  }
}

// The sort keys start after the bytes every added path begins with. Those are counted against
// the first path added, which a compaction may drop (a copy of it goes, a removed one is no
// longer live); the sort must still see every byte in which the live paths differ. An add's
// note keeps the eight bytes from where the shared bytes ended when it was noted, which may be
// before, within or after the eight that the sort needs at last, or past what a note says.
// Thousands of paths take the radix sort.
TEST(LivePaths, SortsByTheBytesThePathsDoNotShare) {
  struct Layout {
    const char* name;
    std::string (*shared)(int i);  // the bytes of path i before its digits
  };
  const Layout layouts[] = {
      // Three thousands, each of 40 bytes the same in all its paths: the first two differ in
      // their first byte alone, the last shares three bytes with the first. Past its first
      // byte, the second thousand would sort before the first.
      {"shared bytes cut to none",
       [](int i) {
         if (i < 1000) return std::string("s").append(39, 'z');
         if (i < 2000) return std::string("t").append(39, 'a');
         return std::string("szz").append(37, 'a');
       }},
      // Each five hundred shares three bytes fewer with the first, and sorts before it.
      {"shared bytes cut a few at a time",
       [](int i) {
         const int cut = 3 * (i / 500);
         return std::string(static_cast<std::size_t>(40 - cut), 'm')
             .append(1, 'l')
             .append(static_cast<std::size_t>(cut), 'z');
       }},
      // More shared bytes than a note can say where they end.
      {"300 bytes shared", [](int) { return std::string(300, 'q'); }},
      {"300 bytes, then 290 shared",
       [](int i) { return std::string(i < 1500 ? 300 : 290, 'q').append(i < 1500 ? "" : "p"); }},
  };
  for (const Layout& layout : layouts) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i) {
      std::string digits = std::to_string((i * 7919) % 3000);
      paths.push_back(layout.shared(i) + std::string(5 - digits.size(), '0') + digits + "x" +
                      std::to_string(i % 7));
    }
    const std::vector<std::string> expected = [&paths] {
      std::set<std::string> model(paths.begin() + 1, paths.end());
      return std::vector<std::string>(model.begin(), model.end());
    }();
    for (const std::size_t window : {std::size_t{1} << 20, std::size_t{1}, std::size_t{999}}) {
      for (const Bytes bytes : {Bytes::kept, Bytes::passing}) {
        SCOPED_TRACE(testing::Message() << layout.name << ", window " << window
                                        << (bytes == Bytes::passing ? ", copies" : ""));
        LivePaths live(paths.size(), window);
        for (const std::string& path : paths) add(live, path, bytes);
        remove(live, paths[0], bytes);
        EXPECT_EQ(sorted(std::move(live)), expected);
      }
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
  live.add("a1", Bytes::kept);
  live.add("b1", Bytes::kept);
  for (int i = 0; i < 40'000; ++i) {
    live.add("repeated", Bytes::kept);
    live.remove("repeated", Bytes::kept);
  }
  EXPECT_EQ(sorted(std::move(live)), (std::vector<std::string>{"a1", "b1"}));
}

// Tens of thousands of live paths, sorted by the keys' bytes, one pass for each byte that
// differs. Every path of a key comes out in order.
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
  LivePaths live(paths.size());
  for (const std::string& path : paths) live.add(path, Bytes::kept);
  EXPECT_EQ(sorted(std::move(live)), std::vector<std::string>(model.begin(), model.end()));
}

// Copies are held once per distinct path among the live ones and the window's notes, and the
// others are given back when the window closes: a log that churns a few escaped paths for
// years, or names a new one on every line and removes it again, holds a few windows' worth.
TEST(LivePaths, HoldsCopiesOnlyOfPathsTheLiveSetOrTheWindowNames) {
  constexpr std::size_t WINDOW = 1000;
  const auto path_of = [](std::size_t n) { return "warehouse/events/part-" + std::to_string(n); };
  {
    LivePaths live(400'000, WINDOW);
    std::size_t ten_paths = 0;
    for (std::size_t n = 0; n < 10; ++n) ten_paths += path_of(n).size();
    for (std::size_t step = 0; step < 400'000; ++step) {
      const std::string path = path_of(step % 10);
      step % 20 < 10 ? live.add(path, Bytes::passing) : live.remove(path, Bytes::passing);
      ASSERT_LE(live.copied_bytes(), ten_paths) << "step " << step;
    }
    EXPECT_EQ(sorted(std::move(live)), std::vector<std::string>{});
  }
  {
    LivePaths live(400'000, WINDOW);
    const std::string kept = path_of(0);
    live.add(kept, Bytes::passing);
    for (std::size_t step = 1; step < 200'000; ++step) {
      live.add(path_of(step), Bytes::passing);
      live.remove(path_of(step), Bytes::passing);
      // The window's notes name at most WINDOW paths besides the live one, none longer than
      // this step's.
      ASSERT_LE(live.copied_bytes(), (WINDOW + 1) * path_of(step).size()) << "step " << step;
    }
    EXPECT_EQ(sorted(std::move(live)), std::vector<std::string>{kept});
  }
}

// A part's set filled to the brim of each of its sizes: n distinct adds, then a remove of a path
// never added, whose probe must still find an empty slot. A set sized for its adds alone is
// full there, and that probe never ends, so each replay runs on a thread of its own under a time
// limit. (Up to 8,192 expected notes make one part.)
TEST(LivePaths, EndsWithASetAtEachOfItsSizes) {
  for (const std::size_t n :
       {1U,  2U,   7U,   8U,   9U,   15U,  16U,  17U,   31U,   32U,   33U,   63U,   64U,
        65U, 127U, 128U, 129U, 255U, 256U, 257U, 1023U, 1024U, 1025U, 4095U, 4096U, 4097U}) {
    SCOPED_TRACE(n);
    auto answered = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> live_count = answered->get_future();
    // The thread owns all it uses: if it never ends, the test still can.
    std::thread([answered, n] {
      std::deque<std::string> paths;
      LivePaths live(n);
      for (std::size_t i = 0; i < n; ++i) {
        paths.push_back("path-" + std::to_string(i));
        live.add(paths.back(), Bytes::kept);
      }
      live.remove("never added", Bytes::kept);
      answered->set_value(std::move(live).sorted().size());
    }).detach();
    ASSERT_EQ(live_count.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the replay has not ended after 20 seconds";
    EXPECT_EQ(live_count.get(), n);
  }
}

}  // namespace
