#include "live_paths.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <span>
#include <utility>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/word_bytes.hpp"
#include "detail/text_hash.hpp"
#include "detail/text_list_writer.hpp"

namespace data_etl_engine::detail {
namespace {

constexpr std::size_t BLOCK = 256;            // notes in a block of a part's chain
constexpr std::size_t NOTES_PER_PART = 4096;  // about; so that a part's set stays in a cache
constexpr std::size_t MOST_PARTS = 4096;
constexpr unsigned PART_SHIFT = 52;  // parts are chosen by the hash's top bits

// The paths a part's replay has taken for others are compared every so many: enough to keep
// the fetches busy, and few enough that a part that names one path again and again holds no
// more than a few pages of them.
constexpr std::size_t CONFIRM_EVERY = std::size_t{1} << 14;

// The slots of the set that replays a part of so many adds: at most half full, so nearly every
// probe ends at its first slot.
constexpr std::size_t slots_for(std::size_t adds) noexcept {
  return std::bit_ceil(std::max<std::size_t>(2 * adds, 16));
}

// A note's tag in its part's set, and the slot its probe starts at.
constexpr std::uint64_t tag_of(std::uint64_t hash) noexcept { return hash & 0xFFFFFF; }
constexpr std::size_t home_of(std::uint64_t hash) noexcept {
  return static_cast<std::size_t>(hash >> 24);
}

// A live path with its sort key, the eight bytes after the prefix all paths share as one
// number: the copy-out takes each path from its entry in sorted order.
struct Keyed {
  std::uint64_t prefix;  // big-endian, zero-padded
  const char* data;
  std::size_t size;

  [[nodiscard]] std::string_view path() const noexcept { return {data, size}; }
};

// The eight bytes of `path` from `at` on as a big-endian number, zero-padded.
std::uint64_t key_of(std::string_view path, std::size_t at) noexcept {
  // A load, its first byte lowest, turned around.
  if (path.size() >= at + 8) return __builtin_bswap64(load_word(path.data() + at));
  std::uint64_t key = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    key = key << 8 | (i < path.size() ? static_cast<std::uint8_t>(path[i]) : 0U);
  }
  return key;
}

// How many of the first `limit` bytes of `a` and `b`, both at least that long, are the same
// from the start: a word at a time, the first byte that differs found in the word's bits.
std::size_t same_start(std::string_view a, std::string_view b, std::size_t limit) noexcept {
  std::size_t same = 0;
  for (; same + 8 <= limit; same += 8) {
    const std::uint64_t differ = load_word(a.data() + same) ^ load_word(b.data() + same);
    if (differ != 0) return same + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
  }
  if (same < limit && a.size() >= same + 8 && b.size() >= same + 8) {
    const std::uint64_t differ = load_word(a.data() + same) ^ load_word(b.data() + same);
    return std::min(
        limit,
        same + static_cast<std::size_t>(std::countr_zero(differ | (std::uint64_t{1} << 63))) / 8);
  }
  while (same < limit && a[same] == b[same]) ++same;
  return same;
}

// How many paths ahead of the one at hand each loop over paths in no useful order fetches: the
// loops do little for each, and a fetch from memory takes as long as some tens of them.
constexpr std::size_t AHEAD = 64;

// Sorts [first, last) by `less` with a heap sort, which never steps out of the range whatever
// the compares say. The paths are the caller's memory: a caller that writes it during the call
// (a race it must not run, but one a Python buffer allows) makes the compares inconsistent,
// and std::sort's unguarded loops may then run off the range.
template <typename Iterator, typename Less>
void sort_within(Iterator first, Iterator last, Less less) {
  std::make_heap(first, last, less);
  std::sort_heap(first, last, less);
}

// Sorts `from` by the lowest `bits` bits of the prefixes, one stable counting pass for each
// digit of at most eight bits, with `to` to take turns with; says which of the two holds the
// result. A pass where every entry has the same digit is left out.
std::span<Keyed> sort_by_low_bits(std::span<Keyed> from, std::span<Keyed> to, unsigned bits) {
  const unsigned passes = (bits + 7) / 8;
  if (passes == 0) return from;
  const unsigned width = (bits + passes - 1) / passes;
  const std::size_t radix = std::size_t{1} << width;
  std::array<std::size_t, 256> starts;
  for (unsigned pass = 0; pass < passes; ++pass) {
    const auto digit = [shift = pass * width, radix](const Keyed& entry) {
      return static_cast<std::size_t>(entry.prefix >> shift) & (radix - 1);
    };
    std::fill_n(starts.begin(), radix, 0);
    for (const Keyed& entry : from) ++starts[digit(entry)];
    if (starts[digit(from.front())] == from.size()) continue;
    std::size_t start = 0;
    for (std::size_t d = 0; d < radix; ++d) start += std::exchange(starts[d], start);
    for (const Keyed& entry : from) to[starts[digit(entry)]++] = entry;
    std::swap(from, to);
  }
  return from;
}

// Sorts by prefix, then by path. A compare sort of half a million keys spends most of its time
// on branches guessed wrong, so large sets are sorted by counting passes over their prefixes
// (ranked as below): linear, and nothing to guess. Equal prefixes, rare, are then put in order
// by path.
void sort_by_prefix(LargeBuffer<Keyed>& keyed) {
  const auto by_path = [](const Keyed& a, const Keyed& b) { return a.path() < b.path(); };
  Keyed* const first = keyed.data();
  Keyed* const last = first + keyed.size();
  constexpr std::size_t RADIX_FROM = 1024;
  if (keyed.size() < RADIX_FROM) {
    sort_within(first, last, [&by_path](const Keyed& a, const Keyed& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : by_path(a, b);
    });
    return;
  }
  // Each byte of a prefix becomes its rank among the values that byte takes in any prefix, and
  // the ranks one mixed-radix number, in the same order: a key of digits or hex then takes a few
  // bits of each byte, and the counting passes are few.
  constexpr std::size_t BYTES = sizeof(std::uint64_t);
  std::array<std::array<std::size_t, 256>, BYTES> seen{};
  for (const Keyed& entry : keyed) {
    for (std::size_t byte = 0; byte < BYTES; ++byte)
      ++seen[byte][(entry.prefix >> (8 * byte)) & 0xFF];
  }
  // ranked[byte][value]: the value's rank at that byte times the byte's weight. The weights are
  // the products of the counts of values of the bytes below, so the largest number is the
  // product of all of them less one, which fits.
  std::array<std::array<std::uint64_t, 256>, BYTES> ranked{};
  std::uint64_t weight = 1;
  std::uint64_t largest = 0;
  for (std::size_t byte = 0; byte < BYTES; ++byte) {
    std::uint64_t values = 0;
    for (std::size_t value = 0; value < 256; ++value) {
      ranked[byte][value] = values * weight;
      if (seen[byte][value] != 0) ++values;
    }
    largest += (values - 1) * weight;
    if (byte + 1 < BYTES) weight *= values;
  }
  // One pass over the whole by the highest TOP_BITS bits spreads the entries over ranges small
  // enough for a cache, and each range is then sorted by the bits below, in the cache: the set
  // moves through memory once instead of once for each digit.
  constexpr unsigned TOP_BITS = 11;
  const auto bits = static_cast<unsigned>(std::bit_width(largest));
  const unsigned top_bits = std::min(bits, TOP_BITS);
  const unsigned low_bits = bits - top_bits;
  const std::size_t ranges = std::size_t{1} << top_bits;
  std::vector<std::size_t> starts(ranges + 1);
  for (Keyed& entry : std::span<Keyed>(first, last)) {
    std::uint64_t number = 0;
    for (std::size_t byte = 0; byte < BYTES; ++byte) {
      number += ranked[byte][(entry.prefix >> (8 * byte)) & 0xFF];
    }
    entry.prefix = number;
    ++starts[(number >> low_bits) + 1];
  }
  for (std::size_t range = 0; range < ranges; ++range) starts[range + 1] += starts[range];
  LargeBuffer<Keyed> moved;
  moved.resize(keyed.size());
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const Keyed& entry : keyed) moved[next[entry.prefix >> low_bits]++] = entry;
  }
  for (std::size_t range = 0; range < ranges; ++range) {
    const std::size_t begin = starts[range];
    const std::size_t count = starts[range + 1] - begin;
    if (count == 0) continue;
    const std::span<Keyed> sorted =
        sort_by_low_bits(std::span<Keyed>(moved.data() + begin, count),
                         std::span<Keyed>(first + begin, count), low_bits);
    if (sorted.data() != first + begin) std::copy(sorted.begin(), sorted.end(), first + begin);
  }
  for (Keyed* run = first; run != last;) {
    Keyed* end = run + 1;
    while (end != last && end->prefix == run->prefix) ++end;
    if (end - run > 1) sort_within(run, end, by_path);
    run = end;
  }
}

}  // namespace

LivePaths::LivePaths(std::size_t expected, std::size_t window, Hash hash)
    : seed_(process_hash_seed()),
      hash_(hash),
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

LivePaths::Note LivePaths::note_of(std::string_view path, std::size_t flags) const noexcept {
  const std::uint64_t hashed =
      hash_ == nullptr ? XXH3_64bits_withSeed(path.data(), path.size(), seed_) : hash_(path);
  return {path.data(), path.size() | flags, hashed, 0};
}

void LivePaths::add(std::string_view path, Bytes bytes) {
  if (bytes == Bytes::kept) {
    note_add(path, 0);
  } else {
    note_add(copies_.intern(path), COPY);
  }
}

void LivePaths::remove(std::string_view path, Bytes bytes) {
  if (bytes == Bytes::kept) {
    note(note_of(path, REMOVED));
  } else {
    note(note_of(copies_.intern(path), REMOVED | COPY));
  }
}

void LivePaths::note_add(std::string_view path, std::size_t flags) {
  if (!first_added_) {
    first_added_ = path;
    common_ = path.size();
    std::copy_n(path.begin(), std::min(path.size(), first_bytes_.size()), first_bytes_.begin());
  } else {
    common_ = same_start(path, *first_added_, std::min(common_, path.size()));
  }
  const std::size_t keyed_at = std::min(common_, KEYED_AT_MOST);
  Note made = note_of(path, flags | keyed_at << KEYED_AT_SHIFT);
  made.key = key_of(path, keyed_at);
  note(made);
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
    const std::size_t block = allocate_block();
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
  if (!note.removes()) ++part.adds;
}

std::size_t LivePaths::allocate_block() {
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
  // The copies the kept notes name move to a table of their own; the others go with the old.
  TextTable<NoValue> copies;
  live_ = 0;
  made_ = 0;
  for (Part& part : parts_) {
    kept.clear();
    replay(part, scratch, [&](const Note& note) {
      kept.push_back(note);
      if (note.copied()) kept.back().data = copies.intern(note.path()).data();
    });
    std::size_t block = part.first_block;
    for (std::size_t n = 0; n < part.notes; n += BLOCK) {
      free_blocks_.push_back(block);
      block = next_block_[block];
    }
    if (part.notes == 0) free_blocks_.push_back(part.first_block);
    part = Part{};
    part.first_block = part.last_block = allocate_block();
    for (const Note& note : kept) append(part, note);
    live_ += kept.size();
  }
  copies_ = std::move(copies);
  // The first path added may have been a copy that is gone: any live path serves as well, since
  // every one begins with the bytes all share.
  first_added_.reset();
  for (const Part& part : parts_) {
    if (part.notes != 0) {
      const Note& note = notes_[part.first_block * BLOCK];
      first_added_ = note.path();
      break;
    }
  }
}

template <typename Visit>
void LivePaths::replay(const Part& part, Scratch& scratch, Visit&& visit) const {
  if (part.adds == 0) return;
  if (!settle(part, scratch, Match::ByHash)) settle(part, scratch, Match::ByBytes);
  scratch.live.resize(scratch.set.capacity());
  const std::size_t live = scratch.set.positions(scratch.live.data());
  for (std::size_t n = 0; n < live; ++n) visit(notes_[scratch.live[n]]);
}

bool LivePaths::settle(const Part& part, Scratch& scratch, Match match) const {
  Set& set = scratch.set;
  set.reset(slots_for(part.adds));
  scratch.matches.clear();
  const auto size_of = [](const Note& note) { return note.path().size(); };

  const auto apply = [&](std::size_t position) __attribute__((always_inline)) {
    const Note& note = notes_[position];
    const std::size_t size = size_of(note);
    const std::size_t slot = set.find(tag_of(note.hash), home_of(note.hash), [&](std::size_t seen) {
      const Note& other = notes_[seen];
      return size_of(other) == size &&
             (match == Match::ByHash ? other.hash == note.hash
                                     : same_bytes(other.data, note.data, size));
    });
    const bool found = set.holds(slot);
    if (match == Match::ByHash && found) scratch.matches.push_back({position, set.position(slot)});
    if (!note.removes()) {
      if (!found) set.put(slot, tag_of(note.hash), position);
    } else if (found) {
      set.erase(slot, [&](std::size_t other) { return home_of(notes_[set.position(other)].hash); });
    }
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
    constexpr std::size_t MATCHES_AHEAD = 32;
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
      if (!same_bytes(note.data, notes_[seen].data, size_of(note))) return false;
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

TextList LivePaths::sorted() && {
  std::size_t adds = 0;
  for (const Part& part : parts_) adds += part.adds;
  // A live path's key is the eight bytes after the common ones. Its note holds those from
  // where the common bytes ended when it was noted, and the first path's bytes fill in the
  // ones before: nothing is read from the paths' memory, unless the common bytes are so many
  // that the notes hold none of the key.
  const std::uint64_t first_key =
      key_of(std::string_view(first_bytes_.data(), first_bytes_.size()), common_);
  const auto key_from_note = [this, first_key](const Note& note) {
    if (common_ > KEYED_AT_MOST) return key_of(note.path(), common_);
    const std::size_t before = note.keyed_at() - common_;  // the first path's bytes
    if (before >= sizeof(std::uint64_t)) return first_key;
    if (before == 0) return note.key;
    return (first_key & ~(~std::uint64_t{0} >> (8 * before))) | note.key >> (8 * before);
  };
  LargeBuffer<Keyed> keyed;
  keyed.reserve(adds);  // untouched beyond the live paths, so it takes no memory beyond them
  std::size_t bytes = 0;
  Scratch scratch;
  for (const Part& part : parts_) {
    replay(part, scratch, [&](const Note& note) {
      const std::string_view path = note.path();
      keyed.push_back({key_from_note(note), path.data(), path.size()});
      bytes += path.size();
    });
  }
  sort_by_prefix(keyed);

  // Once the parts are replayed, the notes are read no more: their memory takes the paths'
  // bytes.
  TextListParts::Bytes sorted = std::move(notes_).reuse_as<char>();
  char* const out = sorted.extend(bytes);
  TextListParts::Ends ends;
  ends.reserve(keyed.size());
  std::uint64_t end = 0;
  // In sorted order the paths lie in the caller's memory in no useful order, and in no cache:
  // each is fetched AHEAD steps before it is copied.
  for (std::size_t n = 0; n < keyed.size(); ++n) {
    if (n + AHEAD < keyed.size()) {
      const Keyed& ahead = keyed[n + AHEAD];
      __builtin_prefetch(ahead.data);
      __builtin_prefetch(ahead.data + ahead.size - (ahead.size == 0 ? 0 : 1));
    }
    copy_bytes(out + end, keyed[n].data, keyed[n].size);
    end += keyed[n].size;
    ends.push_back(end);
  }
  return TextListParts::make(std::move(sorted), std::move(ends));
}

}  // namespace data_etl_engine::detail
