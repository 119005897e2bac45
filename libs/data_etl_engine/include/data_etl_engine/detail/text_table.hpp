// A hash table keyed by text, for the group-by's groups and the commit log's live paths: open
// addressing with linear probing over one array of slots, keys looked up by view and copied
// once, on insertion, into an arena. Keys are hashed with XXH3 under a seed drawn once per
// process from the system's entropy, so keys crafted to collide cannot be prepared in advance.
// It grows by doubling when half full and removes by shifting the entries behind a removed
// one back, so no tombstones pile up. Nothing depends on its order.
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

inline std::uint64_t hash_text(std::string_view text, std::uint64_t seed) noexcept {
  return XXH3_64bits_withSeed(text.data(), text.size(), seed);
}

// For tables that keep keys only.
struct NoValue {};

template <typename Value>
class TextTable {
 public:
  explicit TextTable(std::uint64_t seed = process_hash_seed()) : seed_(seed) { rebuild(16); }

  std::size_t size() const noexcept { return size_; }

  // The value stored under `key`; when there is none, `make()` gives the one to store.
  template <typename Make>
  Value& find_or_insert(std::string_view key, Make&& make) {
    const std::uint64_t hash = stored_hash(key);
    std::size_t index = hash & mask_;
    while (slots_[index].hash != 0) {
      Slot& slot = slots_[index];
      if (slot.hash == hash && is_key(slot, key)) return slot.value;
      index = (index + 1) & mask_;
    }
    if (2 * (size_ + 1) > slots_.size()) {
      rebuild(2 * slots_.size());
      index = hash & mask_;
      while (slots_[index].hash != 0) index = (index + 1) & mask_;
    }
    Slot& slot = slots_[index];
    slot.hash = hash;
    slot.offset = keys_.size();
    slot.length = key.size();
    copy_bytes(keys_.extend(key.size()), key.data(), key.size());
    slot.value = make();
    ++size_;
    return slot.value;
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
    const std::uint64_t hash = stored_hash(key);
    for (std::size_t index = hash & mask_; slots_[index].hash != 0; index = (index + 1) & mask_) {
      const Slot& slot = slots_[index];
      if (slot.hash == hash && is_key(slot, key)) return &slot.value;
    }
    return nullptr;
  }

  // Removes `key`; true when it was there. Its bytes stay in the arena until the table goes.
  bool erase(std::string_view key) noexcept {
    const std::uint64_t hash = stored_hash(key);
    std::size_t index = hash & mask_;
    for (;; index = (index + 1) & mask_) {
      const Slot& slot = slots_[index];
      if (slot.hash == 0) return false;
      if (slot.hash == hash && is_key(slot, key)) break;
    }
    // Every entry after the hole whose probe passed through the hole moves back into it.
    std::size_t hole = index;
    for (std::size_t next = (hole + 1) & mask_; slots_[next].hash != 0; next = (next + 1) & mask_) {
      const std::size_t home = slots_[next].hash & mask_;
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole].hash = 0;
    --size_;
    return true;
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.hash != 0) visit(std::string_view(keys_.data() + slot.offset, slot.length), slot.value);
    }
  }

  // How many slots a look-up of `key` visits: for the tests of the hash's spread.
  std::size_t probe_length(std::string_view key) const noexcept {
    const std::uint64_t hash = stored_hash(key);
    std::size_t visited = 1;
    for (std::size_t index = hash & mask_; slots_[index].hash != 0; index = (index + 1) & mask_) {
      const Slot& slot = slots_[index];
      if (slot.hash == hash && is_key(slot, key)) break;
      ++visited;
    }
    return visited;
  }

 private:
  struct Slot {
    std::uint64_t hash;  // 0: empty
    std::uint64_t offset;
    std::uint64_t length;
    [[no_unique_address]] Value value;
  };

  // The stored hash is never 0, which marks an empty slot.
  std::uint64_t stored_hash(std::string_view key) const noexcept {
    return hash_text(key, seed_) | 1;
  }

  bool is_key(const Slot& slot, std::string_view key) const noexcept {
    return slot.length == key.size() && same_bytes(keys_.data() + slot.offset, key.data(), key.size());
  }

  void rebuild(std::size_t capacity) {
    LargeBuffer<Slot> old = std::move(slots_);
    slots_ = LargeBuffer<Slot>();
    slots_.resize(capacity);
    for (std::size_t i = 0; i < capacity; ++i) slots_[i].hash = 0;
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t index = slot.hash & mask_;
      while (slots_[index].hash != 0) index = (index + 1) & mask_;
      slots_[index] = slot;
    }
  }

  std::uint64_t seed_;
  LargeBuffer<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  LargeBuffer<char> keys_;
};

}  // namespace data_etl_engine::detail
