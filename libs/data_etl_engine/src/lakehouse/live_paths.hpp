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
// the notes of its live paths, so the memory follows the live set and the window.
// Notes may be made ahead on other threads, in batches taken in the log's order, and the parts
// replayed and their live paths sorted on two threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/text_list.hpp"
#include "detail/ordered_runs.hpp"

namespace data_etl_engine::lakehouse {

class LivePaths {
 public:
  // `expected` is about how many adds and removes will be noted; it sets how many parts there
  // are, so that each part's set stays small.
  // `window` is how many notes are made, beyond the live paths, before the parts keep only
  // their live paths.
  // `hash`, when given, replaces the seeded hash of the paths, so that tests can make paths
  // collide.
  using Hash = std::uint64_t (*)(std::string_view path) noexcept;
  explicit LivePaths(std::size_t expected, std::size_t window = std::size_t{1} << 20,
                     Hash hash = nullptr);

  // The path's bytes must stay alive and unchanged until sorted() has returned.
  void add(std::string_view path);
  void remove(std::string_view path);

 private:
  struct Note {
    const char* data;
    std::size_t size;  // with REMOVED set for a remove
    std::uint64_t hash;
  };
  static constexpr std::size_t REMOVED = std::size_t{1} << 63;

  // The seeded hash of a path, and its note.
  struct Hasher {
    std::uint64_t seed;
    Hash hash;
    [[nodiscard]] Note note_of(std::string_view path, std::size_t removed) const noexcept;
  };

 public:
  // Adds and removes worked out ahead, on any thread, for take() to note in the order of the
  // log: what it costs to hash a path is paid where the path has just been read. A batch
  // holds its own copy of the seed, so it shares no memory with the set that made it.
  class Batch {
   public:
    void add(std::string_view path);
    void remove(std::string_view path);
    void clear() noexcept;
    void reserve(std::size_t notes) { notes_.reserve(notes); }

   private:
    friend class LivePaths;
    explicit Batch(Hasher hasher) : hasher_(hasher) {}

    Hasher hasher_;
    std::vector<Note> notes_;
    std::optional<std::string_view> first_added_;
    std::size_t shared_ = 0;  // the bytes every path added in the batch begins with
  };
  [[nodiscard]] Batch batch() const { return Batch(hasher_); }
  // Notes the batch's adds and removes as if each had been made here, in its order.
  void take(const Batch& batch);

  // The live paths are sorted in this many ranges of keys, each by whichever thread is free.
  static constexpr std::size_t RANGES = 16;
  using Bounds = std::array<std::uint64_t, RANGES - 1>;

  // Every path added and not removed since, once each, in byte order. The notes' memory, which
  // the call has touched already, takes the paths' bytes, so it ends the set's use. With
  // `sharing`, a second thread works out a share of it.
  [[nodiscard]] TextList sorted(detail::Sharing sharing = detail::Sharing::Alone) &&;

 private:
  // A part's notes lie in blocks of the same buffer, chained in the order they were filled.
  struct Part {
    std::size_t first_block = 0;
    std::size_t last_block = 0;
    std::size_t notes = 0;
    std::size_t adds = 0;
  };

  // Counts again the bytes that `first` and every path added after it begin with, `shared`,
  // now that `path` is added too.
  static void share(std::optional<std::string_view>& first, std::size_t& shared,
                    std::string_view path) noexcept;
  void note(const Note& note);
  void append(Part& part, const Note& note);
  std::size_t take_block();
  // Replays each part; each keeps only the notes of the paths it leaves live.
  void compact();
  // What a part's replay keeps from one part to the next: the set, and the notes it has taken
  // for one seen before without comparing their bytes yet, with the note each was taken for.
  struct Scratch {
    detail::LargeBuffer<std::uint64_t> slots;
    std::vector<std::pair<std::size_t, std::size_t>> matches;
  };
  // Whether the replay takes a path for one seen before when their hashes and sizes are the
  // same, to be confirmed afterwards, or only when their bytes are.
  enum class Match { ByHash, ByBytes };

  // Bounds of ranges of sort keys that about as many paths fall in.
  [[nodiscard]] Bounds bounds() const;

  // Replays `part`'s notes through a set of its own, and calls visit(note) for the note that
  // added each path it leaves live.
  template <typename Visit>
  void replay(const Part& part, Scratch& scratch, Visit&& visit) const;
  // Replays `part`'s notes into scratch.slots; by hash, false when a path taken for another
  // proves not to be it.
  bool settle(const Part& part, Scratch& scratch, Match match) const;

  Hasher hasher_;
  std::size_t part_mask_;  // a note's part is these bits of its hash, shifted right
  std::vector<Part> parts_;
  detail::LargeBuffer<Note> notes_;
  std::vector<std::size_t> next_block_;   // the block after each one in its part's chain
  std::vector<std::size_t> free_blocks_;  // blocks given back by compact(), to be filled again
  std::size_t window_;
  std::size_t live_ = 0;  // the notes compact() kept, the last time
  std::size_t made_ = 0;  // notes made since then
  // The bytes every path added so far begins with, so also every live one: the sort's keys
  // start after them. Counted while each added path is still in a cache.
  std::optional<std::string_view> first_added_;
  std::size_t shared_ = 0;
};

}  // namespace data_etl_engine::lakehouse
