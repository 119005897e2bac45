#include "live_paths.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <span>
#include <utility>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/text_hash.hpp"
#include "detail/beside.hpp"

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

// How many paths ahead of the one at hand each loop over paths in no useful order fetches.
constexpr std::size_t AHEAD = 16;

// Sorts by prefix, then by path, with `moved` for room. A compare sort of half a million keys
// spends most of its time on branches guessed wrong, so large sets are sorted by their prefixes'
// bytes, least significant first, one stable counting pass for each byte that is not the same in
// every prefix: linear, and nothing to guess. Equal prefixes, rare, are then put in order by path.
void sort_by_prefix(std::vector<Keyed>& keyed, std::vector<Keyed>& moved) {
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
  moved.resize(keyed.size());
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

// A key that about half the keys are below: the middle one of a sample taken evenly from both
// halves of them.
std::uint64_t middle_key(std::span<const Keyed> first, std::span<const Keyed> second) {
  constexpr std::size_t SAMPLE = 63;
  const std::size_t count = first.size() + second.size();
  if (count == 0) return 0;
  std::array<std::uint64_t, SAMPLE> sample{};
  for (std::size_t i = 0; i < SAMPLE; ++i) {
    const std::size_t at = i * count / SAMPLE;
    sample[i] = at < first.size() ? first[at].prefix : second[at - first.size()].prefix;
  }
  std::nth_element(sample.begin(), sample.begin() + SAMPLE / 2, sample.end());
  return sample[SAMPLE / 2];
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
    constexpr std::size_t AHEAD = 8;
    const std::size_t count = scratch.matches.size();
    for (std::size_t n = 0; n < count; ++n) {
      if (n + AHEAD < count) {
        const auto [ahead, seen] = scratch.matches[n + AHEAD];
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

TextList LivePaths::sorted(bool beside) && {
  // With a second thread, each replays half of the parts and reads its live paths' keys; then
  // one sorts and copies the paths whose keys are below the middle key, the other the rest.
  // Every buffer a thread fills is taken here first, on the caller's thread: the allocator
  // gives a thread started for one call memory fresh from the system, where the caller's
  // thread reuses what its last call gave back.
  struct alignas(128) Half {
    std::span<const Part> parts;
    Scratch scratch;
    std::vector<std::string_view> live;
    std::vector<Keyed> keyed;
    std::size_t bytes = 0;
  };
  std::array<Half, 2> halves;
  const auto take_room = [](Half& half, std::span<const Part> parts) {
    half.parts = parts;
    std::size_t adds = 0;
    std::size_t most = 0;
    for (const Part& part : parts) {
      adds += part.adds;
      most = std::max(most, part.adds);
    }
    // Untouched beyond the live paths, so they take no memory beyond them.
    half.live.reserve(adds);
    half.keyed.reserve(adds);
    half.scratch.slots.reserve(slots_for(most));
    half.scratch.matches.reserve(std::min(adds, CONFIRM_EVERY));
  };
  const auto work_out = [this](Half& half) {
    std::vector<std::string_view>& live = half.live;
    for (const Part& part : half.parts) {
      replay(part, half.scratch,
             [&live](const Note& note) { live.emplace_back(note.data, note.size & ~REMOVED); });
    }
    // The paths lie in the caller's memory in no useful order and in no cache: each is asked
    // for a few steps before its key is read, and again before it is copied.
    half.keyed.resize(live.size());
    for (std::size_t n = 0; n < live.size(); ++n) {
      if (n + AHEAD < live.size()) __builtin_prefetch(live[n + AHEAD].data() + shared_);
      const std::string_view& path = live[n];
      std::uint64_t prefix = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = shared_ + i;
        prefix = prefix << 8 | (at < path.size() ? static_cast<std::uint8_t>(path[at]) : 0U);
      }
      half.keyed[n] = {prefix, &path};
      half.bytes += path.size();
    }
  };
  // Once the parts are replayed, the notes are read no more: their memory takes the paths'
  // bytes.
  const std::span<const Part> parts(parts_);
  if (!beside) {
    Half& half = halves[0];
    take_room(half, parts);
    work_out(half);
    std::vector<Keyed> moved;
    sort_by_prefix(half.keyed, moved);
    TextList::Bytes sorted = std::move(notes_).reuse_as<char>();
    TextList::Ends ends;
    copy_paths(half.keyed, sorted.extend(half.bytes), 0, ends);
    return TextList(std::move(sorted), std::move(ends));
  }

  take_room(halves[0], parts.first(parts.size() / 2));
  take_room(halves[1], parts.subspan(parts.size() / 2));
  detail::run_beside([&] { work_out(halves[0]); }, [&] { work_out(halves[1]); });
  const std::size_t bytes = halves[0].bytes + halves[1].bytes;
  TextList::Bytes sorted = std::move(notes_).reuse_as<char>();
  char* const out = sorted.extend(bytes);
  const std::uint64_t middle = middle_key(halves[0].keyed, halves[1].keyed);
  // Each thread takes its keys from both halves, sorts them and copies their paths: the
  // paths below the middle key from the start of the bytes, the rest so that they end at the
  // end. Every path of one key goes to one thread, so the two runs need no merge.
  struct alignas(128) Range {
    bool below = true;
    std::vector<Keyed> keyed;
    std::vector<Keyed> moved;
    TextList::Ends ends;
  };
  std::array<Range, 2> ranges;
  ranges[1].below = false;
  std::size_t below = 0;
  for (const Half& half : halves) {
    for (const Keyed& entry : half.keyed) below += entry.prefix < middle ? 1 : 0;
  }
  const std::size_t count = halves[0].keyed.size() + halves[1].keyed.size();
  for (Range& range : ranges) {
    const std::size_t size = range.below ? below : count - below;
    range.keyed.reserve(size);
    range.moved.reserve(size);
    range.ends.reserve(size);
  }
  const auto finish = [&](Range& range) {
    std::size_t range_bytes = 0;
    for (const Half& half : halves) {
      for (const Keyed& entry : half.keyed) {
        if ((entry.prefix < middle) == range.below) {
          range.keyed.push_back(entry);
          range_bytes += entry.path->size();
        }
      }
    }
    sort_by_prefix(range.keyed, range.moved);
    const std::size_t start = range.below ? 0 : bytes - range_bytes;
    copy_paths(range.keyed, out + start, start, range.ends);
  };
  detail::run_beside([&] { finish(ranges[0]); }, [&] { finish(ranges[1]); });
  ranges[0].ends.append(ranges[1].ends);
  return TextList(std::move(sorted), std::move(ranges[0].ends));
}

}  // namespace data_etl_engine::lakehouse
