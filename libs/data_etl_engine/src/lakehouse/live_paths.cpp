#include "live_paths.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/text_hash.hpp"
#include "detail/ordered_runs.hpp"

namespace data_etl_engine::lakehouse {
namespace {

constexpr std::size_t BLOCK = 256;            // notes in a block of a part's chain
constexpr std::size_t NOTES_PER_PART = 4096;  // about; so that a part's set stays in a cache
constexpr std::size_t MOST_PARTS = 4096;
constexpr unsigned PART_SHIFT = 52;  // parts are chosen by the hash's top bits

// A slot of a part's set: the low TAG_BITS bits of the note's hash above the note's position
// plus one, so 0 marks an empty slot; the probe starts at the hash's bits above the tag's. The
// notes are the window and the live paths, so 2^40 of them would be 24 TiB of notes for as many
// distinct paths in the caller's lines: more than any machine holds.
constexpr unsigned TAG_BITS = 24;
constexpr unsigned POSITION_BITS = 64 - TAG_BITS;
constexpr std::uint64_t POSITION = (std::uint64_t{1} << POSITION_BITS) - 1;

// The paths a part's replay has taken for others are compared every so many: enough to keep
// the fetches busy, and few enough that a part that names one path again and again holds no
// more than a few pages of them.
constexpr std::size_t CONFIRM_EVERY = std::size_t{1} << 14;

// The slots of the set that replays a part of so many adds: at most half full, so nearly every
// probe ends at its first slot.
constexpr std::size_t slots_for(std::size_t adds) noexcept {
  return std::bit_ceil(std::max<std::size_t>(2 * adds, 16));
}

constexpr std::uint64_t tag_of(std::uint64_t hash) noexcept {
  return hash & ((std::uint64_t{1} << TAG_BITS) - 1);
}
constexpr std::size_t home_of(std::uint64_t hash, std::size_t mask) noexcept {
  return static_cast<std::size_t>(hash >> TAG_BITS) & mask;
}

// A path's sort key, the eight bytes after the prefix all paths share as one number, with the
// path's place in the list of live paths: two words, so a radix pass moves little.
struct Keyed {
  std::uint64_t prefix;  // big-endian, zero-padded
  const std::string_view* path;
};

// The eight bytes of `path` from `at` on as a big-endian number, zero-padded.
std::uint64_t key_of(std::string_view path, std::size_t at) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    key = key << 8 | (i < path.size() ? static_cast<std::uint8_t>(path[i]) : 0U);
  }
  return key;
}

using Bounds = LivePaths::Bounds;

// The range of a key: how many bounds are not above it. No branch to guess.
std::size_t range_of(const Bounds& bounds, std::uint64_t key) noexcept {
  std::size_t range = 0;
  for (const std::uint64_t bound : bounds) range += key >= bound ? 1 : 0;
  return range;
}

// How many paths ahead of the one at hand each loop over paths in no useful order fetches.
constexpr std::size_t AHEAD = 16;

// Sorts by prefix, then by path, with `moved`, as long, for room. A compare sort of half a
// million keys spends most of its time on branches guessed wrong, so large sets are sorted by
// their prefixes' bytes, least significant first, one stable counting pass for each byte that is
// not the same in every prefix: linear, and nothing to guess. Equal prefixes, rare, are then put
// in order by path.
void sort_by_prefix(std::span<Keyed> keyed, std::span<Keyed> moved) {
  const auto by_path = [](const Keyed& a, const Keyed& b) { return *a.path < *b.path; };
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
  std::span<Keyed> from = keyed;
  std::span<Keyed> to = moved;
  for (std::size_t byte = 0; byte < BYTES; ++byte) {
    std::array<std::size_t, 256>& starts = counts[byte];
    if (starts[digit(from.front(), byte)] == from.size()) continue;
    std::size_t start = 0;
    for (std::size_t& count : starts) start += std::exchange(count, start);
    for (const Keyed& entry : from) to[starts[digit(entry, byte)]++] = entry;
    std::swap(from, to);
  }
  if (from.data() != keyed.data()) std::copy(from.begin(), from.end(), keyed.begin());
  for (auto run = keyed.begin(); run != keyed.end();) {
    auto end = std::next(run);
    while (end != keyed.end() && end->prefix == run->prefix) ++end;
    if (end - run > 1) std::sort(run, end, by_path);
    run = end;
  }
}

// Copies the paths of `keyed`, in its order, to `out`, and pushes the end of each, counted
// from `start`, onto `ends`.
void copy_paths(std::span<const Keyed> keyed, char* out, std::uint64_t start,
                TextList::Ends& ends) {
  ends.reserve(keyed.size());
  std::uint64_t end = start;
  // In sorted order the views are read in no useful order too: each is fetched a step before
  // its path is.
  for (std::size_t n = 0; n < keyed.size(); ++n) {
    if (n + 2 * AHEAD < keyed.size()) __builtin_prefetch(keyed[n + 2 * AHEAD].path);
    if (n + AHEAD < keyed.size()) {
      const std::string_view ahead = *keyed[n + AHEAD].path;
      __builtin_prefetch(ahead.data());
      __builtin_prefetch(ahead.data() + ahead.size() - (ahead.empty() ? 0 : 1));
    }
    const std::string_view path = *keyed[n].path;
    detail::copy_bytes(out + (end - start), path.data(), path.size());
    end += path.size();
    ends.push_back(end);
  }
}

}  // namespace

LivePaths::LivePaths(std::size_t expected, std::size_t window, Hash hash)
    : hasher_{detail::process_hash_seed(), hash},
      part_mask_(
          std::min(std::bit_ceil(std::max<std::size_t>(expected / NOTES_PER_PART, 1)), MOST_PARTS) -
          1),
      parts_(part_mask_ + 1),
      window_(std::max<std::size_t>(window, 1)) {
  // Room to spare costs only address space: untouched memory takes no page. The notes' memory
  // later holds the live paths' bytes, and so has room for more bytes than the notes fill.
  notes_.reserve(
      2 * (std::min(std::max(expected, parts_.size() * BLOCK), window_) + parts_.size() * BLOCK));
  notes_.resize(parts_.size() * BLOCK);
  next_block_.resize(parts_.size());
  for (std::size_t part = 0; part < parts_.size(); ++part) {
    parts_[part].first_block = parts_[part].last_block = part;
  }
}

void LivePaths::share(std::optional<std::string_view>& first, std::size_t& shared,
                      std::string_view path) noexcept {
  if (!first) {
    first = path;
    shared = path.size();
    return;
  }
  const std::size_t limit = std::min(shared, path.size());
  shared = static_cast<std::size_t>(
      std::mismatch(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(limit), first->begin())
          .first -
      path.begin());
}

LivePaths::Note LivePaths::Hasher::note_of(std::string_view path,
                                           std::size_t removed) const noexcept {
  const std::uint64_t hashed =
      hash == nullptr ? XXH3_64bits_withSeed(path.data(), path.size(), seed) : hash(path);
  return {path.data(), path.size() | removed, hashed};
}

void LivePaths::add(std::string_view path) {
  share(first_added_, shared_, path);
  note(hasher_.note_of(path, 0));
}

void LivePaths::remove(std::string_view path) { note(hasher_.note_of(path, REMOVED)); }

void LivePaths::Batch::add(std::string_view path) {
  share(first_added_, shared_, path);
  notes_.push_back(hasher_.note_of(path, 0));
}

void LivePaths::Batch::remove(std::string_view path) {
  notes_.push_back(hasher_.note_of(path, REMOVED));
}

void LivePaths::Batch::clear() noexcept {
  notes_.clear();
  first_added_.reset();
  shared_ = 0;
}

void LivePaths::take(const Batch& batch) {
  if (batch.first_added_) {
    // The bytes all paths share are those the batch's paths share and its first path shares
    // with the paths before.
    const std::size_t shared = batch.shared_;
    share(first_added_, shared_, *batch.first_added_);
    shared_ = std::min(shared_, shared);
  }
  for (const Note& made : batch.notes_) note(made);
}

void LivePaths::note(const Note& note) {
  append(parts_[static_cast<std::size_t>(note.hash >> PART_SHIFT) & part_mask_], note);
  // Each compaction replays at most twice the notes made since the last one, so the notes are
  // replayed a bounded number of times each.
  if (++made_ >= window_ + live_) compact();
}

void LivePaths::append(Part& part, const Note& note) {
  const std::size_t at = part.notes % BLOCK;
  if (at == 0 && part.notes != 0) {
    const std::size_t block = take_block();
    next_block_[part.last_block] = block;
    part.last_block = block;
  }
  Note* const slot = &notes_[part.last_block * BLOCK + at];
  *slot = note;
  // Hundreds of parts fill lines at once, too many streams for the processor to fetch ahead:
  // the line the part fills next is asked for now, for writing, so that its first note does
  // not wait for it.
  if (at + 3 < BLOCK) __builtin_prefetch(slot + 3, 1);
  ++part.notes;
  if ((note.size & REMOVED) == 0) ++part.adds;
}

std::size_t LivePaths::take_block() {
  if (!free_blocks_.empty()) {
    const std::size_t block = free_blocks_.back();
    free_blocks_.pop_back();
    return block;
  }
  const std::size_t block = notes_.size() / BLOCK;
  notes_.extend(BLOCK);
  next_block_.push_back(0);
  return block;
}

void LivePaths::compact() {
  Scratch scratch;
  std::vector<Note> kept;
  live_ = 0;
  made_ = 0;
  for (Part& part : parts_) {
    kept.clear();
    replay(part, scratch, [&kept](const Note& note) { kept.push_back(note); });
    std::size_t block = part.first_block;
    for (std::size_t n = 0; n < part.notes; n += BLOCK) {
      free_blocks_.push_back(block);
      block = next_block_[block];
    }
    if (part.notes == 0) free_blocks_.push_back(part.first_block);
    part = Part{};
    part.first_block = part.last_block = take_block();
    for (const Note& note : kept) append(part, note);
    live_ += kept.size();
  }
}

template <typename Visit>
void LivePaths::replay(const Part& part, Scratch& scratch, Visit&& visit) const {
  if (part.adds == 0) return;
  if (!settle(part, scratch, Match::ByHash)) settle(part, scratch, Match::ByBytes);
  for (const std::uint64_t mark : scratch.slots) {
    if (mark != 0) visit(notes_[static_cast<std::size_t>((mark & POSITION) - 1)]);
  }
}

bool LivePaths::settle(const Part& part, Scratch& scratch, Match match) const {
  const std::size_t capacity = slots_for(part.adds);
  const std::size_t mask = capacity - 1;
  detail::LargeBuffer<std::uint64_t>& slots = scratch.slots;
  slots.resize(capacity);
  std::fill_n(slots.data(), capacity, std::uint64_t{0});
  scratch.matches.clear();
  const auto size_of = [](const Note& note) { return note.size & ~REMOVED; };
  const auto position_of = [](std::uint64_t mark) {
    return static_cast<std::size_t>((mark & POSITION) - 1);
  };

  const auto apply = [&](std::size_t position) __attribute__((always_inline)) {
    const Note& note = notes_[position];
    const std::size_t size = size_of(note);
    const std::uint64_t tag = tag_of(note.hash);
    std::size_t slot = home_of(note.hash, mask);
    std::uint64_t mark = 0;
    for (; (mark = slots[slot]) != 0; slot = (slot + 1) & mask) {
      if ((mark >> POSITION_BITS) != tag) continue;
      const Note& other = notes_[position_of(mark)];
      if (size_of(other) != size) continue;
      if (match == Match::ByHash ? other.hash == note.hash
                                 : detail::same_bytes(other.data, note.data, size)) {
        break;
      }
    }
    if (match == Match::ByHash && mark != 0) {
      scratch.matches.push_back({position, position_of(mark)});
    }
    if ((note.size & REMOVED) == 0) {
      if (mark == 0) slots[slot] = tag << POSITION_BITS | (position + 1);
      return;
    }
    if (mark == 0) return;
    // Every slot after the hole whose probe passed through the hole moves back into it.
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; (mark = slots[next]) != 0;
         next = (next + 1) & mask) {
      const std::size_t home = home_of(notes_[position_of(mark)].hash, mask);
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots[hole] = mark;
        hole = next;
      }
    }
    slots[hole] = 0;
  };

  // Every path the replay takes for one seen before has the same hash and size; their bytes
  // are compared afterwards, many at a time. They lie in the caller's memory, in no cache, and
  // a loop that only compares can ask for them well ahead, where the replay could not. (The
  // fetches are written out here: the compiler takes a function that only prefetches for one
  // without effects, and drops its calls.)
  const auto last_of = [&size_of](const Note& note) -> std::size_t {
    const std::size_t size = size_of(note);
    return size == 0 ? 0 : size - 1;
  };
  const auto confirmed = [&] {
    constexpr std::size_t MATCHES_AHEAD = 8;
    const std::size_t count = scratch.matches.size();
    for (std::size_t n = 0; n < count; ++n) {
      if (n + MATCHES_AHEAD < count) {
        const auto [ahead, seen] = scratch.matches[n + MATCHES_AHEAD];
        const Note& a = notes_[ahead];
        const Note& b = notes_[seen];
        __builtin_prefetch(a.data);
        __builtin_prefetch(a.data + last_of(a));
        __builtin_prefetch(b.data);
        __builtin_prefetch(b.data + last_of(b));
      }
      const auto [position, seen] = scratch.matches[n];
      const Note& note = notes_[position];
      if (!detail::same_bytes(note.data, notes_[seen].data, size_of(note))) return false;
    }
    scratch.matches.clear();
    return true;
  };

  // The notes in the order they were made, along the part's chain of blocks.
  std::size_t block = part.first_block;
  for (std::size_t n = 0; n < part.notes; ++n) {
    if (n != 0 && n % BLOCK == 0) block = next_block_[block];
    apply(block * BLOCK + n % BLOCK);
    if (scratch.matches.size() == CONFIRM_EVERY && !confirmed()) return false;
  }
  return match == Match::ByBytes || confirmed();
}

LivePaths::Bounds LivePaths::bounds() const {
  // The parts are chosen by hash, so the paths added in the first few are a fair sample of all.
  constexpr std::size_t SAMPLE = 16 * RANGES;
  std::vector<std::uint64_t> sample;
  sample.reserve(SAMPLE);
  for (const Part& part : parts_) {
    std::size_t block = part.first_block;
    for (std::size_t n = 0; n < part.notes && sample.size() < SAMPLE; ++n) {
      if (n != 0 && n % BLOCK == 0) block = next_block_[block];
      const Note& note = notes_[block * BLOCK + n % BLOCK];
      if ((note.size & REMOVED) == 0) sample.push_back(key_of({note.data, note.size}, shared_));
    }
    if (sample.size() == SAMPLE) break;
  }
  std::sort(sample.begin(), sample.end());
  Bounds bounds{};
  for (std::size_t i = 0; i < bounds.size() && !sample.empty(); ++i) {
    bounds[i] = sample[(i + 1) * sample.size() / RANGES];
  }
  return bounds;
}

TextList LivePaths::sorted(detail::Sharing sharing) && {
  // A few parts at a time, whichever thread is free replays them and reads the sort key of each
  // path they leave live, and the range of keys it falls in. Each thread then moves its paths'
  // keys to their ranges' places, and whichever thread is free sorts a range and copies its
  // paths to where the ranges before it end. A thread's share is what it had time for, so each
  // moves about as many keys as it can in the same time.
  // Every buffer a thread fills is taken here first, on the caller's thread: the allocator gives
  // a thread started for one call memory fresh from the system, where the caller's thread
  // reuses what its last call gave back.
  const Bounds bounds = this->bounds();
  std::size_t adds = 0;
  std::size_t most = 0;
  for (const Part& part : parts_) {
    adds += part.adds;
    most = std::max(most, part.adds);
  }
  struct alignas(128) Share {
    Scratch scratch;
    std::vector<std::string_view> live;
    std::vector<Keyed> keyed;
    std::vector<std::uint8_t> range;
    std::array<std::size_t, RANGES> counts{};
    std::array<std::size_t, RANGES> bytes{};
  };
  std::array<Share, 2> shares;
  for (Share& share : std::span(shares).first(sharing == detail::Sharing::Alone ? 1 : 2)) {
    // Untouched beyond the live paths, so they take no memory beyond them.
    share.live.reserve(adds);
    share.keyed.reserve(adds);
    share.range.reserve(adds);
    share.scratch.slots.reserve(slots_for(most));
    share.scratch.matches.reserve(std::min(adds, CONFIRM_EVERY));
  }
  constexpr std::size_t PARTS_AT_A_TIME = 8;
  struct Nothing {};
  std::array<Nothing, 4> no_slots;
  detail::do_runs_in_order(
      (parts_.size() + PARTS_AT_A_TIME - 1) / PARTS_AT_A_TIME, no_slots, sharing,
      [&](std::size_t run, Nothing&, bool by_second) {
        Share& share = shares[by_second ? 1 : 0];
        std::vector<std::string_view>& live = share.live;
        const std::size_t from = live.size();
        const std::size_t first = run * PARTS_AT_A_TIME;
        for (const Part& part :
             std::span(parts_).subspan(first, std::min(PARTS_AT_A_TIME, parts_.size() - first))) {
          replay(part, share.scratch,
                 [&live](const Note& note) { live.emplace_back(note.data, note.size & ~REMOVED); });
        }
        // The paths lie in the caller's memory in no useful order and in no cache: each is
        // asked for a few steps before its key is read, and again before it is copied.
        share.keyed.resize(live.size());
        share.range.resize(live.size());
        for (std::size_t n = from; n < live.size(); ++n) {
          if (n + AHEAD < live.size()) __builtin_prefetch(live[n + AHEAD].data() + shared_);
          const std::string_view& path = live[n];
          const std::uint64_t key = key_of(path, shared_);
          const std::size_t range = range_of(bounds, key);
          share.keyed[n] = {key, &path};
          share.range[n] = static_cast<std::uint8_t>(range);
          ++share.counts[range];
          share.bytes[range] += path.size();
        }
      },
      [](std::size_t, Nothing&) {});

  // Where each range's keys, and its paths' bytes, begin; the first share's keys of a range go
  // before the second's.
  std::array<std::size_t, RANGES + 1> first{};
  std::array<std::uint64_t, RANGES + 1> start{};
  for (std::size_t range = 0; range < RANGES; ++range) {
    first[range + 1] = first[range] + shares[0].counts[range] + shares[1].counts[range];
    start[range + 1] = start[range] + shares[0].bytes[range] + shares[1].bytes[range];
  }
  const std::size_t count = first[RANGES];
  const auto ordered = std::make_unique_for_overwrite<Keyed[]>(count);
  const auto move_to_ranges = [&](std::size_t which) {
    const Share& share = shares[which];
    std::array<std::size_t, RANGES> at{};
    for (std::size_t range = 0; range < RANGES; ++range) {
      at[range] = first[range] + (which == 1 ? shares[0].counts[range] : 0);
    }
    for (std::size_t n = 0; n < share.keyed.size(); ++n) {
      ordered[at[share.range[n]]++] = share.keyed[n];
    }
  };
  std::array<Nothing, 2> each_share;
  detail::do_runs_in_order(
      2, each_share,
      sharing == detail::Sharing::Alone ? detail::Sharing::Alone : detail::Sharing::Alternate,
      [&](std::size_t which, Nothing&, bool) { move_to_ranges(which); },
      [](std::size_t, Nothing&) {});

  // Once the parts are replayed, the notes are read no more: their memory takes the paths'
  // bytes.
  TextList::Bytes sorted = std::move(notes_).reuse_as<char>();
  char* const out = sorted.extend(start[RANGES]);
  // A slot sorts a range with room of its own, as large as the largest range: a few ranges'
  // worth, where room for every key would be memory the call touches once.
  struct alignas(128) Range {
    std::unique_ptr<Keyed[]> room;
    TextList::Ends ends;
  };
  std::array<Range, 4> ranges;
  std::size_t largest = 0;
  for (std::size_t range = 0; range < RANGES; ++range) {
    largest = std::max(largest, first[range + 1] - first[range]);
  }
  for (Range& range : ranges) {
    range.room = std::make_unique_for_overwrite<Keyed[]>(largest);
    range.ends.reserve(largest);
  }
  TextList::Ends ends;
  ends.reserve(count);
  detail::do_runs_in_order(
      RANGES, ranges, sharing,
      [&](std::size_t range, Range& slot, bool) {
        const std::size_t size = first[range + 1] - first[range];
        const std::span<Keyed> keyed(ordered.get() + first[range], size);
        sort_by_prefix(keyed, {slot.room.get(), size});
        slot.ends.clear();
        copy_paths(keyed, out + start[range], start[range], slot.ends);
      },
      [&](std::size_t, Range& slot) { ends.append(slot.ends); });
  return TextList(std::move(sorted), std::move(ends));
}

}  // namespace data_etl_engine::lakehouse
