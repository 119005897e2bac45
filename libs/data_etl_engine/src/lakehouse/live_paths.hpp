// The paths a commit log leaves live, worked out after the whole log has been read. A log of a
// million lines keeps half a million paths live, and a hash set that large answers each add and
// each remove from memory no cache holds: two or three waits on memory per line, which cost more
// than reading the line. So each add and remove is only noted as it is read, in one of many
// parts chosen by the path's hash, and each part is then replayed on its own, in the order its
// notes were made, through a set small enough to stay in a cache. A path's notes all land in
// one part and keep their order, so the outcome is that of replaying the whole log in order.
// The replay takes a path for one seen before when their seeded hashes and sizes agree, and
// compares their bytes, which lie in the caller's memory, afterwards and all together, so that
// their fetches overlap; a part where two such paths differ is replayed again comparing bytes.
// A log that adds and removes the same files for years must not keep a note of every line: once
// a window of notes has been made since the last time, every part is replayed and keeps only
// the notes of its live paths, so the memory follows the live set and the window. A path whose
// bytes do not outlive the call that notes it (one decoded from escapes) is copied once for
// each distinct such path, and the copies no live path or note of the window needs are given
// back at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/text_list.hpp"
#include "detail/slot_index.hpp"
#include "detail/text_table.hpp"

namespace data_etl_engine::detail {

class LivePaths {
 public:
  // `expected` is about how many adds and removes will be noted; it sets how many parts there
  // are, so that each part's set stays small.
  // `window` is how many notes are made, beyond the live paths, before the parts keep only
  // their live paths.
  // `hash`, when given, replaces the seeded hash of the paths, so that tests can make paths
  // collide.
  using Hash = std::uint64_t (*)(std::string_view path) noexcept;
  static constexpr std::size_t WINDOW = std::size_t{1} << 20;
  explicit LivePaths(std::size_t expected, std::size_t window = WINDOW, Hash hash = nullptr);

  // Whether a path's bytes stay alive and unchanged until sorted() has returned (a view of the
  // caller's lines), or may go once the call returns (a path decoded from escapes): the set then
  // keeps a copy of each distinct one.
  enum class Bytes { kept, passing };
  // Notes an add or a remove of a path.
  void add(std::string_view path, Bytes bytes);
  void remove(std::string_view path, Bytes bytes);

  // The bytes of the copies the set holds now, which tests watch.
  [[nodiscard]] std::size_t copied_bytes() const noexcept { return copies_.key_bytes(); }

  // Every path added and not removed since, once each, in byte order. The notes' memory, which
  // the call has touched already, takes the paths' bytes, so it ends the set's use.
  [[nodiscard]] TextList sorted() &&;

 private:
  static constexpr std::size_t REMOVED = std::size_t{1} << 63;
  static constexpr std::size_t COPY = std::size_t{1} << 62;
  // An add's note says where its sort key begins in the bits under the flags, and the path's
  // size takes the bits under those: up to 16 PiB, more than the memory of any machine that
  // could hold the line the path is read from.
  static constexpr unsigned KEYED_AT_SHIFT = 54;
  static constexpr std::size_t KEYED_AT_MOST = 255;
  static constexpr std::size_t SIZE_MASK = (std::size_t{1} << KEYED_AT_SHIFT) - 1;
  // A note: one add or remove as the set keeps it until the replay. The path's size shares a word
  // with the flags and the key's place, which only these accessors read, so that a note stays
  // four words.
  struct Note {
    const char* data;
    std::size_t size_and_flags;  // REMOVED for a remove, COPY for a path among copies_
    std::uint64_t hash;
    // An add's: the eight bytes of the path from keyed_at() as a big-endian number,
    // zero-padded, read while the path is in a cache; the sort builds its key from it.
    std::uint64_t key;

    [[nodiscard]] std::string_view path() const noexcept {
      return {data, size_and_flags & SIZE_MASK};
    }
    [[nodiscard]] bool removes() const noexcept { return (size_and_flags & REMOVED) != 0; }
    [[nodiscard]] bool copied() const noexcept { return (size_and_flags & COPY) != 0; }
    [[nodiscard]] std::size_t keyed_at() const noexcept {
      return (size_and_flags >> KEYED_AT_SHIFT) & KEYED_AT_MOST;
    }
  };

  // A part: the notes of the paths whose hashes share some bits, replayed apart from the rest.
  // Its notes lie in blocks of the same buffer, chained in the order they were filled.
  struct Part {
    std::size_t first_block = 0;
    std::size_t last_block = 0;
    std::size_t notes = 0;
    std::size_t adds = 0;
  };

  // A slot of a part's set: the low 24 bits of the note's hash above the note's position. The
  // notes are the window and the live paths, so 2^40 of them would be 24 TiB of notes for as
  // many distinct paths in the caller's lines: more than any machine holds.
  using Set = SlotIndex<24>;
  // What a part's replay keeps from one part to the next: the set, and the notes it has taken
  // for one seen before without comparing their bytes yet, with the note each was taken for.
  struct Scratch {
    Set set;
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    LargeBuffer<std::size_t> live;  // the positions of the notes the set holds
  };
  // Whether the replay takes a path for one seen before when their hashes and sizes are the
  // same, to be confirmed afterwards, or only when their bytes are.
  enum class Match { ByHash, ByBytes };

  [[nodiscard]] Note note_of(std::string_view path, std::size_t flags) const noexcept;
  void note_add(std::string_view path, std::size_t flags);
  void note(const Note& note);
  void append(Part& part, const Note& note);
  std::size_t allocate_block();
  // Replays each part; each keeps only the notes of the paths it leaves live, and the copies
  // only the paths those notes name.
  void compact();

  // Replays `part`'s notes through a set of its own, and calls visit(note) for the note that
  // added each path it leaves live.
  template <typename Visit>
  void replay(const Part& part, Scratch& scratch, Visit&& visit) const;
  // Settles `part`: replays its notes into scratch.set, so that the set holds what the part leaves
  // live. By hash, false when a path taken for another proves not to be it.
  bool settle(const Part& part, Scratch& scratch, Match match) const;

  std::uint64_t seed_;
  Hash hash_;
  std::size_t part_mask_;  // a note's part is these bits of its hash, shifted right
  std::vector<Part> parts_;
  LargeBuffer<Note> notes_;
  std::vector<std::size_t> next_block_;   // the block after each one in its part's chain
  std::vector<std::size_t> free_blocks_;  // blocks given back by compact(), to be filled again
  std::size_t window_;
  std::size_t live_ = 0;  // the notes compact() kept, the last time
  std::size_t made_ = 0;  // notes made since then
  // The bytes every path added so far begins with, so also every live one: the sort's keys
  // start after them. Counted while each added path is still in a cache.
  std::optional<std::string_view> first_added_;
  std::size_t common_ = 0;
  // The first bytes of the first path added, which outlive it. An add's key begins where the
  // common bytes ended when it was noted, at or after where they end at last; the bytes between
  // are the first path's, as they are every path's added since.
  std::array<char, KEYED_AT_MOST + 8> first_bytes_{};
  // The copies, each once; compact() starts a new table with those the kept notes name.
  TextTable<NoValue> copies_;
};

// replay_delta_log with a window of `window` notes: tests reach past the window with logs far
// shorter than the million notes of the real one.
[[nodiscard]] lakehouse::DeltaTableSnapshot replay_delta_log(
    std::span<const std::string_view> lines, std::size_t window);

}  // namespace data_etl_engine::detail
