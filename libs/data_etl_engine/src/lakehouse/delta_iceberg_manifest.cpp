#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "commit_log_reader.hpp"
#include "data_etl_engine/detail/text_table.hpp"
#include "data_etl_engine/text.hpp"

namespace data_etl_engine::lakehouse {
namespace {

// A path with its sort key: the eight bytes after the prefix all paths share, as one number.
struct Keyed {
  std::uint64_t prefix;  // big-endian, zero-padded
  std::string_view path;
};

// Sorts by prefix, then by path. A compare sort of half a million keys spends most of its time
// on branches guessed wrong, so large sets are sorted by their prefixes' bytes, least
// significant first, one stable counting pass for each byte that is not the same in every
// prefix: linear, and nothing to guess. Equal prefixes, rare, are then put in order by path.
void sort_by_prefix(std::vector<Keyed>& keyed) {
  const auto by_path = [](const Keyed& a, const Keyed& b) { return a.path < b.path; };
  constexpr std::size_t RADIX_FROM = 1024;
  if (keyed.size() < RADIX_FROM) {
    std::sort(keyed.begin(), keyed.end(), [&by_path](const Keyed& a, const Keyed& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : by_path(a, b);
    });
    return;
  }
  constexpr std::size_t BYTES = sizeof(std::uint64_t);
  const auto digit = [](const Keyed& entry, std::size_t byte) -> std::size_t {
    return (entry.prefix >> (8 * byte)) & 0xFF;
  };
  std::array<std::array<std::size_t, 256>, BYTES> counts{};
  for (const Keyed& entry : keyed) {
    for (std::size_t byte = 0; byte < BYTES; ++byte) ++counts[byte][digit(entry, byte)];
  }
  std::vector<Keyed> moved(keyed.size());
  for (std::size_t byte = 0; byte < BYTES; ++byte) {
    std::array<std::size_t, 256>& starts = counts[byte];
    if (starts[digit(keyed.front(), byte)] == keyed.size()) continue;
    std::size_t start = 0;
    for (std::size_t& count : starts) start += std::exchange(count, start);
    for (const Keyed& entry : keyed) moved[starts[digit(entry, byte)]++] = entry;
    keyed.swap(moved);
  }
  for (auto run = keyed.begin(); run != keyed.end();) {
    auto end = std::next(run);
    while (end != keyed.end() && end->prefix == run->prefix) ++end;
    if (end - run > 1) std::sort(run, end, by_path);
    run = end;
  }
}

// The live paths in byte order, sorted as views so that each is copied once. `shared` is a
// count of bytes at the start that every live path has in common.
TextList sorted_paths(const detail::TextTable<detail::NoValue, detail::Keys::Borrowed>& live,
                      std::size_t shared) {
  std::vector<Keyed> keyed;
  keyed.reserve(live.size());
  std::size_t bytes = 0;
  live.for_each([&](std::string_view path, detail::NoValue) {
    keyed.push_back({0, path});
    bytes += path.size();
  });
  // The paths lie in the caller's memory in no useful order, and a large table's are in no
  // cache: each is asked for a few steps before its key is read.
  constexpr std::size_t AHEAD = 16;
  for (std::size_t n = 0; n < keyed.size(); ++n) {
    if (n + AHEAD < keyed.size()) __builtin_prefetch(keyed[n + AHEAD].path.data() + shared);
    const std::string_view path = keyed[n].path;
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t at = shared + i;
      prefix = prefix << 8 | (at < path.size() ? static_cast<std::uint8_t>(path[at]) : 0U);
    }
    keyed[n].prefix = prefix;
  }
  sort_by_prefix(keyed);
  TextList sorted;
  sorted.reserve(keyed.size(), bytes);
  for (const Keyed& entry : keyed) sorted.push_back(entry.path);
  return sorted;
}

}  // namespace

std::optional<DeltaCommitAction> read_commit_action(std::string_view line) {
  const std::string_view trimmed = data_etl_engine::trim(line);
  CommitLogReader reader;
  LineActions actions;
  if (trimmed.empty() || !reader.read(trimmed, actions)) return std::nullopt;
  DeltaCommitAction action;
  if (actions.has_add) {
    const auto& add = actions.add;
    action.add = DeltaAddFile{std::string(add.path.view()), add.size_bytes,
                              add.modification_time_ms, add.data_change};
  }
  if (actions.has_remove) {
    const auto& remove = actions.remove;
    action.remove = DeltaRemoveFile{std::string(remove.path.view()), remove.deletion_timestamp_ms};
  }
  if (actions.has_commit_info) {
    const auto& info = actions.commit_info;
    action.commit_info =
        DeltaCommitInfo{info.version, std::string(info.operation.view()), info.timestamp_ms};
  }
  return action;
}

DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines) {
  // The table keeps views of the paths in `lines`; a path that had escapes is kept decoded here.
  detail::TextTable<detail::NoValue, detail::Keys::Borrowed> live;
  detail::TextArena decoded;
  // The bytes every path added so far begins with, so also every live one: the sort's keys
  // start after them. Counted while each added path is still in a cache.
  std::optional<std::string_view> first_added;
  std::size_t shared = 0;
  std::uint64_t total = 0;
  CommitLogReader reader;
  // A line's actions are applied some lines after it is read. Meanwhile what their look-ups
  // will read is fetched, one step every few lines: the index slot as soon as the line is read,
  // then the entry that slot names, then a long key's bytes. In a large table none of these is
  // in a cache and each needs the one before, so each is fetched while other lines are read.
  struct Pending {
    LineActions actions;
    detail::TextKey add;
    detail::TextKey remove;
  };
  constexpr std::size_t STEP = 2;   // lines read between two fetches for one line
  constexpr std::size_t DEPTH = 8;  // lines held; more than the 3 * STEP waiting
  static_assert(3 * STEP < DEPTH && std::has_single_bit(DEPTH));
  std::array<Pending, DEPTH> ring;
  std::size_t read = 0;     // lines read, counted in the ring
  std::size_t applied = 0;  // of them, lines applied
  const auto at = [&ring](std::size_t count) -> Pending& { return ring[count % DEPTH]; };
  const auto apply = [&](Pending& line) {
    if (line.actions.has_add) {
      // The total saturates instead of wrapping around.
      const std::uint64_t size = line.actions.add.size_bytes;
      total = size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + size;
      if (!line.actions.add.path.of_line()) line.add.text = decoded.store(line.add.text);
      const std::string_view path = line.add.text;
      if (!first_added) {
        first_added = path;
        shared = path.size();
      } else {
        const std::size_t limit = std::min(shared, path.size());
        shared = static_cast<std::size_t>(
            std::mismatch(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(limit),
                          first_added->begin())
                .first -
            path.begin());
      }
      live.insert(line.add);
    }
    if (line.actions.has_remove) live.erase(line.remove);
  };
  for (const std::string_view raw : lines) {
    const std::string_view line = data_etl_engine::trim(raw);
    Pending& next = at(read);
    if (line.empty() || !reader.read(line, next.actions)) continue;
    if (next.actions.has_add) {
      next.add = live.key(next.actions.add.path.view());
      live.prefetch(next.add);
    }
    if (next.actions.has_remove) {
      next.remove = live.key(next.actions.remove.path.view());
      live.prefetch(next.remove);
    }
    ++read;
    if (read > STEP) {
      const Pending& earlier = at(read - 1 - STEP);
      if (earlier.actions.has_add) live.prefetch_entry(earlier.add);
      if (earlier.actions.has_remove) live.prefetch_entry(earlier.remove);
    }
    if (read > 2 * STEP) {
      const Pending& earlier = at(read - 1 - 2 * STEP);
      if (earlier.actions.has_add) live.prefetch_bytes(earlier.add);
      if (earlier.actions.has_remove) live.prefetch_bytes(earlier.remove);
    }
    if (read - applied > 3 * STEP) apply(at(applied++));
  }
  while (applied < read) apply(at(applied++));
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files = sorted_paths(live, shared);
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
