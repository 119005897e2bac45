#include "detail/text_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using data_etl_engine::detail::hash_text;
using data_etl_engine::detail::TextTable;

enum class Op { Add, Remove };
struct Step {
  Op op;
  std::string key;
};

// Runs the steps on a table and on std::unordered_map, the model, and compares them after each.
void run_against_the_model(const std::vector<Step>& steps, std::uint64_t seed) {
  TextTable<int> table(seed);
  std::unordered_map<std::string, int> model;
  int next = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.op == Op::Add) {
      const int value = next++;
      model.emplace(step.key, value);
      const int& stored = table.find_or_insert(step.key, [value] { return value; });
      ASSERT_EQ(stored, model.at(step.key)) << "step " << i;
    } else {
      ASSERT_EQ(table.erase(step.key), model.erase(step.key) == 1) << "step " << i;
    }
    ASSERT_EQ(table.size(), model.size()) << "step " << i;
    const int* found = table.find(step.key);
    const auto in_model = model.find(step.key);
    ASSERT_EQ(found != nullptr, in_model != model.end()) << "step " << i;
    if (found != nullptr) {
      ASSERT_EQ(*found, in_model->second);
    }
  }
  std::map<std::string, int> seen;
  table.for_each([&](std::string_view key, int value) { seen.emplace(std::string(key), value); });
  const std::map<std::string, int> sorted_model(model.begin(), model.end());
  EXPECT_EQ(seen, sorted_model);
  for (const auto& [key, value] : model) {
    const int* found = table.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value);
  }
}

// A prefix and a number, built by appending (g++ 12 warns falsely on "text" + std::string&&).
std::string numbered(std::string prefix, std::uint64_t number) {
  prefix += std::to_string(number);
  return prefix;
}

std::vector<Step> adds(const std::vector<std::string>& keys) {
  std::vector<Step> steps;
  for (const std::string& key : keys) steps.push_back({Op::Add, key});
  return steps;
}

// Keys whose hashes under `seed` share the `bits` bits that pick the first slot of a probe (the
// low bits of the high half): they all start at the same slot of a table of up to 2^bits
// slots, as an attacker who knew the seed would choose them.
std::vector<std::string> colliding_keys(std::uint64_t seed, int bits, std::size_t count) {
  std::vector<std::string> keys;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  for (std::uint64_t i = 0; keys.size() < count; ++i) {
    std::string key = numbered("part-", i);
    key += ".parquet";
    if ((hash_text(key, seed) >> 32 & mask) == 0) keys.push_back(std::move(key));
  }
  return keys;
}

TEST(TextTable, BehavesLikeAnUnorderedMap) {
  std::vector<std::string> many;
  for (std::uint64_t i = 0; i < 3000; ++i) many.push_back(numbered("key_", i * 7919 % 4000));
  std::vector<Step> churn;
  for (std::uint64_t i = 0; i < 6000; ++i) {
    churn.push_back({i % 3 == 2 ? Op::Remove : Op::Add, numbered("k", i * 31 % 500)});
  }
  // Long keys added and removed over and over, beside a few that stay: the removed ones' bytes
  // are given back many times over, and the ones that stay must move with their values intact.
  std::vector<Step> recycled;
  for (std::uint64_t i = 0; i < 8; ++i)
    recycled.push_back({Op::Add, numbered(std::string(300, 's'), i)});
  for (std::uint64_t i = 0; i < 600; ++i) {
    const std::string key = numbered(std::string(1000, 'c'), i % 3);
    recycled.push_back({Op::Add, key});
    recycled.push_back({Op::Remove, key});
    if (i % 50 == 0) recycled.push_back({Op::Add, key});
  }
  // Removing from the middle of a long probe sequence must keep every key behind it findable.
  std::vector<Step> clustered = adds(colliding_keys(7, 8, 60));
  for (std::size_t i = 0; i < 60; i += 3) clustered.push_back({Op::Remove, clustered[i].key});
  for (std::size_t i = 0; i < 60; i += 2) clustered.push_back({Op::Add, clustered[i].key});

  struct Case {
    std::string_view name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one key", {{Op::Add, "a"}}},
      {"a key added twice keeps its first value", {{Op::Add, "a"}, {Op::Add, "a"}}},
      {"the empty key", {{Op::Add, ""}, {Op::Add, "a"}, {Op::Remove, ""}, {Op::Add, ""}}},
      {"keys that are prefixes of each other",
       {{Op::Add, "a"}, {Op::Add, "ab"}, {Op::Add, "abc"}, {Op::Remove, "ab"}, {Op::Add, "abcd"}}},
      {"keys of every short length",
       adds({"", "1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789",
             std::string(16, 'x'), std::string(17, 'x'), std::string(200, 'y')})},
      {"removing what is not there", {{Op::Remove, "a"}, {Op::Add, "a"}, {Op::Remove, "b"}}},
      {"remove and add again",
       {{Op::Add, "a"}, {Op::Remove, "a"}, {Op::Remove, "a"}, {Op::Add, "a"}}},
      {"growth through several doublings", adds(many)},
      {"adds and removes in turn", churn},
      {"removals inside a cluster", clustered},
      {"removed keys' bytes given back while others stay", recycled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_against_the_model(c.steps, 7);
  }
}

// Keys crafted to collide under one seed all pile up on one probe sequence there; under any
// other seed, such as the one each process draws, they spread like any keys.
TEST(TextTable, KeysCraftedForOneSeedDoNotCollideUnderAnother) {
  const std::vector<std::string> keys = colliding_keys(0, 12, 2000);
  const auto mean_probe = [&keys](std::uint64_t seed) {
    TextTable<data_etl_engine::detail::NoValue> table(seed);
    for (const std::string& key : keys) table.insert(key);
    std::size_t probes = 0;
    for (const std::string& key : keys) probes += table.probe_length(key);
    return static_cast<double>(probes) / static_cast<double>(keys.size());
  };
  EXPECT_GT(mean_probe(0), 500.0) << "the keys collide under the seed they were made for";
  EXPECT_LT(mean_probe(1), 3.0);
  EXPECT_LT(mean_probe(data_etl_engine::detail::process_hash_seed()), 3.0);
}

// 262,144 distinct keys of 16 bytes that share their first eight: among that many, some pairs
// share the high 32 bits of their hash, which is all the index keeps, so such a pair meets on one
// probe sequence and only a compare of all 16 bytes tells them apart. Under this fixed seed the
// table holds pairs like that.
TEST(TextTable, TellsApartShortKeysThatShareTheirFirstEightBytes) {
  constexpr std::uint64_t SEED = 42;
  constexpr std::size_t COUNT = std::size_t{1} << 18;
  std::vector<std::string> keys;
  keys.reserve(COUNT);
  for (std::size_t n = 0; n < COUNT; ++n) {
    std::string tail = std::to_string(n);
    keys.push_back("same8byt" + std::string(8 - tail.size(), '0') + tail);
  }
  std::map<std::uint32_t, std::size_t> tags;
  for (const std::string& key : keys)
    ++tags[static_cast<std::uint32_t>(hash_text(key, SEED) >> 32)];
  ASSERT_TRUE(std::any_of(tags.begin(), tags.end(), [](const auto& tag) { return tag.second > 1; }))
      << "no two keys share a tag under this seed: the test shows nothing";

  TextTable<std::size_t> table(SEED);
  for (std::size_t n = 0; n < COUNT; ++n) table.find_or_insert(keys[n], [n] { return n; });
  ASSERT_EQ(table.size(), COUNT);
  for (std::size_t n = 0; n < COUNT; ++n) {
    const std::size_t* const value = table.find(keys[n]);
    ASSERT_NE(value, nullptr) << keys[n];
    EXPECT_EQ(*value, n) << keys[n];
  }
}

// A long churn of few keys, as a replay's copies of a few escaped paths over years of a log: the
// memory of removed keys' bytes is given back, so it stays within the live keys and the
// compaction's slack, and the probes stay as short as in a table that never churned.
TEST(TextTable, KeepsMemoryAndProbesBoundedOverALongChurn) {
  constexpr std::size_t LIVE = 10;
  constexpr std::size_t STEPS = 100'000;
  const auto key_of = [](std::size_t n) { return "churned/key/number/" + std::to_string(n); };
  TextTable<data_etl_engine::detail::NoValue> table(7);
  TextTable<data_etl_engine::detail::NoValue> fresh(7);
  std::size_t most_bytes = 0;
  for (std::size_t step = 0; step < STEPS; ++step) {
    table.insert(key_of(step));
    if (step >= LIVE) table.erase(key_of(step - LIVE));
    most_bytes = std::max(most_bytes, table.key_bytes());
  }
  ASSERT_EQ(table.size(), LIVE);
  // The table compacts once removed keys outweigh the live ones by 64 KiB.
  EXPECT_LE(most_bytes, 2 * LIVE * key_of(STEPS).size() + (std::size_t{64} << 10) + 64);
  double probes = 0;
  double fresh_probes = 0;
  for (std::size_t step = STEPS - LIVE; step < STEPS; ++step) {
    fresh.insert(key_of(step));
  }
  for (std::size_t step = STEPS - LIVE; step < STEPS; ++step) {
    probes += static_cast<double>(table.probe_length(key_of(step)));
    fresh_probes += static_cast<double>(fresh.probe_length(key_of(step)));
  }
  EXPECT_LE(probes, 1.25 * fresh_probes + 1.0);
  // And a look-up of a key that is not there ends as soon too.
  std::size_t absent = 0;
  std::size_t fresh_absent = 0;
  for (std::size_t n = 0; n < 1000; ++n) {
    absent += table.probe_length("absent " + std::to_string(n));
    fresh_absent += fresh.probe_length("absent " + std::to_string(n));
  }
  EXPECT_LE(static_cast<double>(absent), 1.25 * static_cast<double>(fresh_absent) + 10.0);
}

}  // namespace
