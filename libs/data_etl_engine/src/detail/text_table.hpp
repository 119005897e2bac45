// A hash table keyed by text: the group-by's groups, and the live-path set's copies of paths (a
// TextTable<NoValue>). The entries (key and value) sit densely in insertion order; a slot index
// (slot_index.hpp) holds, per slot, the high 32 bits of an entry's hash, whose low bits also give
// the slot its probe starts at, and the entry's position, so growing or removing never reads an
// entry at all. Keys are looked up by view and copied once,
// on insertion, into an arena, which gives removed keys' bytes back once they outweigh the live
// ones. Keys are hashed as text_hash.hpp says. The index grows by doubling when a quarter full, so
// that a look-up nearly always ends at its first slot: at half full, whether the probe goes on is a
// branch the processor guesses wrong on a good share of look-ups, which costs more than the index's
// extra 16 bytes per entry. A removed entry's place is left free for the next insertion: moving
// another entry into it would mean hashing that entry's key again and a second look into the
// index, two reads from memory no cache holds in a large table. Nothing depends on its order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/large_buffer.hpp"
#include "detail/slot_index.hpp"
#include "detail/text_hash.hpp"

namespace data_etl_engine::detail {

// For tables that keep keys only.
struct NoValue {};

// Bytes appended in blocks that stay where they are, so views of them stay valid.
class TextArena {
 public:
  std::string_view store(std::string_view text) {
    if (text.size() > room_) grow(text.size());
    char* const at = next_;
    copy_bytes(at, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
  }

 private:
  void grow(std::size_t at_least) {
    // Blocks double up to 1 MiB, so a small table stays small and a large one makes few.
    const std::size_t size =
        std::max({at_least, std::min(2 * last_size_, std::size_t{1} << 20), std::size_t{256}});
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    room_ = size;
    last_size_ = size;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
  std::size_t last_size_ = 0;
};

template <typename Value>
class TextTable {
 public:
  explicit TextTable(std::uint64_t seed = process_hash_seed()) : seed_(seed) { rebuild(16); }

  std::size_t size() const noexcept { return entries_.size() - free_.size(); }

  // A key for this table's look-ups; making it once saves hashing twice.
  TextKey key(std::string_view text) const noexcept { return make_key(text, seed_); }
  // The same, for a text inside a buffer that goes on to at least `buffer_end`.
  TextKey key_in(std::string_view text, const char* buffer_end) const noexcept {
    return make_key_in(text, buffer_end, seed_);
  }

  // Asks the processor to fetch the index slot where a look-up of `key` starts, so that a
  // look-up made a little later does not wait for memory.
  void prefetch(const TextKey& key) const noexcept { index_.prefetch(home_of(key)); }

  // The value stored under `key`; when there is none, `make()` gives the one to store.
  template <typename Make>
  Value& find_or_insert(std::string_view text, Make&& make) {
    return find_or_insert(key(text), std::forward<Make>(make));
  }
  template <typename Make>
  Value& find_or_insert(const TextKey& key, Make&& make) {
    return entry_for(key, std::forward<Make>(make)).value;
  }

  // The table's own copy of `text`, stored now if the table has none; it stays where it is
  // until an erase.
  std::string_view intern(std::string_view text) {
    return key_of(entry_for(key(text), [] { return Value{}; }));
  }

  // The bytes of the keys the table holds, with those of removed keys it has not given back.
  std::size_t key_bytes() const noexcept { return stored_bytes_; }

  // Inserts `key` when it is absent; true when it was.
  bool insert(std::string_view text) { return insert(key(text)); }
  bool insert(const TextKey& key) {
    bool added = false;
    find_or_insert(key, [&added] {
      added = true;
      return Value{};
    });
    return added;
  }

  [[nodiscard]] const Value* find(std::string_view text) const noexcept {
    const std::size_t slot = slot_of(key(text));
    return index_.holds(slot) ? &entries_[index_.position(slot)].value : nullptr;
  }

  // Removes `key`; true when it was there. Removed keys' bytes are given back once they
  // outweigh the live ones, which moves the live keys: views of keys taken before an erase do
  // not outlive it.
  bool erase(std::string_view text) { return erase(key(text)); }
  bool erase(const TextKey& key) {
    const std::size_t slot = slot_of(key);
    if (!index_.holds(slot)) return false;
    const std::size_t removed = index_.position(slot);
    index_.erase(slot, [this](std::size_t other) { return index_.tag(other); });
    dead_bytes_ += entries_[removed].length;
    // The last place is given back at once; any other waits for an insertion.
    if (removed + 1 == entries_.size()) {
      entries_.resize(removed);
    } else {
      entries_[removed].length = FREE;
      free_.push_back(removed);
    }
    if (dead_bytes_ > live_bytes() + COMPACT_FROM) compact();
    return true;
  }

  // Calls visit(key, value) for every entry, in no particular order; the views of the keys
  // live as long as the table, or until the next erase.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : entries_) {
      if (entry.length != FREE) visit(key_of(entry), entry.value);
    }
  }

  // How many index slots a look-up of `text` reads: for the tests of the hash's spread.
  std::size_t probe_length(std::string_view text) const noexcept {
    const TextKey looked_up = key(text);
    return ((slot_of(looked_up) - home_of(looked_up)) & index_.mask()) + 1;
  }

 private:
  // A slot holds the high 32 bits of the entry's hash (the tag) above its position, and the
  // probe starts at the tag's low bits, so a table holds fewer than 2^31 entries.
  using Index = SlotIndex<32>;

  struct Entry {
    std::uint64_t head;  // a short key's padded words, as in TextKey
    std::uint64_t tail;
    const char* key;     // in keys_
    std::size_t length;  // FREE for a place left by an erase

    [[no_unique_address]] Value value;
  };

  // The entry of `key`; when there is none, one is stored with the value `make()` gives.
  template <typename Make>
  Entry& entry_for(const TextKey& key, Make&& make) {
    std::size_t slot = slot_of(key);
    if (index_.holds(slot)) return entries_[index_.position(slot)];
    if (4 * (size() + 1) > index_.capacity()) {
      rebuild(2 * index_.capacity());
      slot = index_.free_slot(home_of(key));
    }
    std::size_t position = entries_.size();
    if (free_.empty()) {
      entries_.extend(1);
    } else {
      position = free_.back();
      free_.pop_back();
    }
    index_.put(slot, tag_of(key), position);
    Entry& entry = entries_[position];
    entry.head = key.head;
    entry.tail = key.tail;
    entry.key = keys_.store(key.text).data();
    entry.length = key.text.size();
    stored_bytes_ += key.text.size();
    entry.value = make();
    return entry;
  }

  static std::uint64_t tag_of(const TextKey& key) noexcept { return key.hash >> 32; }
  static std::size_t home_of(const TextKey& key) noexcept {
    return static_cast<std::size_t>(tag_of(key));
  }

  // No key in memory is as long as the address space, so this length marks a free place.
  static constexpr std::size_t FREE = ~std::size_t{0};

  static std::string_view key_of(const Entry& entry) noexcept { return {entry.key, entry.length}; }

  static bool is_key(const Entry& entry, const TextKey& key) noexcept {
    if (entry.length != key.text.size()) return false;
    if (key.text.size() <= SHORT_KEY) return entry.head == key.head && entry.tail == key.tail;
    return same_bytes(entry.key, key.text.data(), key.text.size());
  }

  // The slot that holds `key`, or the empty slot where its probe ends.
  std::size_t slot_of(const TextKey& key) const noexcept {
    return index_.find(tag_of(key), home_of(key),
                       [&](std::size_t position) { return is_key(entries_[position], key); });
  }

  void rebuild(std::size_t capacity) {
    const Index old = std::move(index_);
    index_ = Index();
    index_.reset(capacity);
    for (std::size_t slot = 0; slot < old.capacity(); ++slot) {
      if (!old.holds(slot)) continue;
      const std::uint64_t tag = old.tag(slot);
      index_.put(index_.free_slot(static_cast<std::size_t>(tag)), tag, old.position(slot));
    }
  }

  // A table that adds and removes the same keys for ever must not keep every copy it made:
  // once the removed keys' bytes outweigh the live ones (and this much), the live keys move
  // into a fresh arena and the old one goes. Each byte is moved at most once for every byte
  // removed before it, so the cost stays linear and the memory follows the live keys.
  static constexpr std::size_t COMPACT_FROM = std::size_t{64} << 10;

  std::size_t live_bytes() const noexcept { return stored_bytes_ - dead_bytes_; }

  __attribute__((noinline)) void compact() {
    TextArena fresh;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      if (entry.length != FREE) entry.key = fresh.store(key_of(entry)).data();
    }
    keys_ = std::move(fresh);
    stored_bytes_ = live_bytes();
    dead_bytes_ = 0;
  }

  std::uint64_t seed_;
  Index index_;
  LargeBuffer<Entry> entries_;
  std::vector<std::size_t> free_;  // places in entries_ left by erases, not yet taken again
  TextArena keys_;
  std::size_t stored_bytes_ = 0;  // the bytes of keys in keys_, removed ones included
  std::size_t dead_bytes_ = 0;    // the bytes of removed keys in keys_
};

}  // namespace data_etl_engine::detail
