// A hash table keyed by text, for the group-by's groups and the commit log's live paths. The
// entries (key, hash, value) sit densely in insertion order; an open-addressing index with
// linear probing holds, per slot, 32 bits of an entry's hash and its position, so a look-up
// reads a compact array and then, almost always, the one entry it wants. Keys are looked up by
// view and copied once, on insertion, into an arena. They are hashed with XXH3 under a seed
// drawn once per process from the system's entropy, so keys crafted to collide cannot be
// prepared in advance. The table grows by doubling when half full and removes by shifting the
// index slots behind a removed one back (no tombstones) and moving the last entry into the
// gap. Nothing depends on its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// The hash is inlined where it is used: keys are short, and a call costs as much as the hash.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/large_buffer.hpp"

namespace data_etl_engine::detail {

// The seed of every text table, drawn once per process from the system's random source.
std::uint64_t process_hash_seed() noexcept;

// Flattened so that the short-key path of XXH3, which every look-up takes, has no call left.
__attribute__((flatten)) inline std::uint64_t hash_text(std::string_view text,
                                                         std::uint64_t seed) noexcept {
  return XXH3_64bits_withSeed(text.data(), text.size(), seed);
}

// For tables that keep keys only.
struct NoValue {};

template <typename Value>
class TextTable {
 public:
  explicit TextTable(std::uint64_t seed = process_hash_seed()) : seed_(seed) { rebuild(16); }

  std::size_t size() const noexcept { return entries_.size(); }

  // The value stored under `key`; when there is none, `make()` gives the one to store.
  template <typename Make>
  Value& find_or_insert(std::string_view key, Make&& make) {
    const std::uint64_t hash = hash_text(key, seed_);
    const std::uint64_t tag = tag_of(hash);
    std::size_t slot = hash & mask_;
    for (std::uint64_t mark; (mark = index_[slot]) != 0; slot = (slot + 1) & mask_) {
      if ((mark & TAG_BITS) == tag) {
        Entry& entry = entries_[position_of(mark)];
        if (is_key(entry, key)) return entry.value;
      }
    }
    if (2 * (entries_.size() + 1) > index_.size()) {
      rebuild(2 * index_.size());
      slot = hash & mask_;
      while (index_[slot] != 0) slot = (slot + 1) & mask_;
    }
    index_[slot] = tag | (entries_.size() + 1);
    Entry& entry = *entries_.extend(1);
    entry.hash = hash;
    entry.offset = keys_.size();
    entry.length = key.size();
    copy_bytes(keys_.extend(key.size()), key.data(), key.size());
    entry.value = make();
    return entry.value;
  }

  // Inserts `key` when it is absent; true when it was.
  bool insert(std::string_view key) {
    bool added = false;
    find_or_insert(key, [&added] {
      added = true;
      return Value{};
    });
    return added;
  }

  const Value* find(std::string_view key) const noexcept {
    const std::size_t slot = slot_of(key);
    return index_[slot] == 0 ? nullptr : &entries_[position_of(index_[slot])].value;
  }

  // Removes `key`; true when it was there. Its bytes stay in the arena until the table goes.
  bool erase(std::string_view key) noexcept {
    std::size_t hole = slot_of(key);
    if (index_[hole] == 0) return false;
    const std::size_t removed = position_of(index_[hole]);
    // Every slot after the hole whose probe passed through the hole moves back into it.
    for (std::size_t next = (hole + 1) & mask_; index_[next] != 0; next = (next + 1) & mask_) {
      const std::size_t home = entries_[position_of(index_[next])].hash & mask_;
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        index_[hole] = index_[next];
        hole = next;
      }
    }
    index_[hole] = 0;
    // The last entry takes the removed one's place, and its slot says so.
    const std::size_t last = entries_.size() - 1;
    if (removed != last) {
      const Entry& moved = entries_[last];
      std::size_t slot = moved.hash & mask_;
      while (position_of(index_[slot]) != last) slot = (slot + 1) & mask_;
      index_[slot] = tag_of(moved.hash) | (removed + 1);
      entries_[removed] = moved;
    }
    entries_.resize(last);
    return true;
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(key_of(entry), entry.value);
  }

  // How many index slots a look-up of `key` reads: for the tests of the hash's spread.
  std::size_t probe_length(std::string_view key) const noexcept {
    const std::uint64_t hash = hash_text(key, seed_);
    std::size_t read = 1;
    for (std::size_t slot = hash & mask_; index_[slot] != 0; slot = (slot + 1) & mask_, ++read) {
      if (is_key(entries_[position_of(index_[slot])], key)) break;
    }
    return read;
  }

 private:
  // An index slot holds the high 32 bits of the entry's hash and its position plus one, so
  // that 0 marks an empty slot.
  static constexpr std::uint64_t TAG_BITS = ~std::uint64_t{0} << 32;

  struct Entry {
    std::uint64_t hash;
    std::uint64_t offset;  // of the key in keys_
    std::uint64_t length;
    [[no_unique_address]] Value value;
  };

  static std::uint64_t tag_of(std::uint64_t hash) noexcept { return hash & TAG_BITS; }
  static std::size_t position_of(std::uint64_t mark) noexcept {
    return static_cast<std::size_t>((mark & ~TAG_BITS) - 1);
  }

  std::string_view key_of(const Entry& entry) const noexcept {
    return {keys_.data() + entry.offset, static_cast<std::size_t>(entry.length)};
  }

  bool is_key(const Entry& entry, std::string_view key) const noexcept {
    return entry.length == key.size() &&
           same_bytes(keys_.data() + entry.offset, key.data(), key.size());
  }

  // The slot that holds `key`, or the empty slot where its probe ends.
  std::size_t slot_of(std::string_view key) const noexcept {
    const std::uint64_t hash = hash_text(key, seed_);
    const std::uint64_t tag = tag_of(hash);
    std::size_t slot = hash & mask_;
    for (std::uint64_t mark; (mark = index_[slot]) != 0; slot = (slot + 1) & mask_) {
      if ((mark & TAG_BITS) == tag && is_key(entries_[position_of(mark)], key)) break;
    }
    return slot;
  }

  void rebuild(std::size_t capacity) {
    index_.resize(capacity);
    for (std::size_t slot = 0; slot < capacity; ++slot) index_[slot] = 0;
    mask_ = capacity - 1;
    for (std::size_t position = 0; position < entries_.size(); ++position) {
      const std::uint64_t hash = entries_[position].hash;
      std::size_t slot = hash & mask_;
      while (index_[slot] != 0) slot = (slot + 1) & mask_;
      index_[slot] = tag_of(hash) | (position + 1);
    }
  }

  std::uint64_t seed_;
  LargeBuffer<std::uint64_t> index_;
  std::size_t mask_ = 0;
  LargeBuffer<Entry> entries_;
  LargeBuffer<char> keys_;
};

}  // namespace data_etl_engine::detail
