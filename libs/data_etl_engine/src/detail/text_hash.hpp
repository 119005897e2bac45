// How the text tables hash their keys: XXH3 under a seed drawn once per process from the
// system's entropy, so that keys crafted to collide cannot be prepared in advance. Short keys
// are hashed and compared as two padded words. The seed's sources are reachable here so that
// the way it falls back, when a source fails, can be tested.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// The hash is inlined where it is used: keys are short, and a call costs as much as the hash.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include "data_etl_engine/detail/copy_bytes.hpp"

namespace data_etl_engine::detail {

// A source of entropy: true when it filled `seed`, false when it cannot answer.
using EntropySource = bool (*)(std::uint64_t& seed) noexcept;

// This system's sources, best first: getrandom then /dev/urandom on Linux; rand_s then
// BCryptGenRandom on Windows.
[[nodiscard]] std::span<const EntropySource> system_entropy_sources() noexcept;

#ifndef _WIN32
// Fills `seed` from the character device at `path` (/dev/urandom for the system's source).
// False, at once, for anything else found there: a FIFO without a writer, a file, nothing.
[[nodiscard]] bool seed_from_character_device(const char* path, std::uint64_t& seed) noexcept;
#endif

// The seed from the first source that answers. When none does (a sandbox that forbids them
// all), a mix of what the process has: the clocks, its id, addresses that differ from run to
// run, and a count of the draws. The seed only makes collisions hard to plan, and every result
// is sorted, so a weaker seed must never stop or fail a run.
[[nodiscard]] std::uint64_t draw_seed(std::span<const EntropySource> sources) noexcept;

// The seed of every text table, drawn once per process from the system's sources.
[[nodiscard]] std::uint64_t process_hash_seed() noexcept;

// A key ready for a look-up: its text, its hash and, for a text of at most 16 bytes, those
// bytes zero-padded into two words, which is how tables store short keys and compare them:
// two word compares, no call and no branch on the length.
struct TextKey {
  std::string_view text;
  std::uint64_t hash;
  std::uint64_t head;  // bytes 0-7 of a short key, zero-padded
  std::uint64_t tail;  // bytes 8-15
};

inline constexpr std::size_t SHORT_KEY = 16;

// A short key is hashed as its two padded words under the seed mixed with its length, so the
// hash is XXH3 of a fixed 16 bytes (its fastest path, with no branch on the length), and "a"
// differs from "a" followed by a NUL. A longer one is hashed as it is.
__attribute__((flatten)) inline std::uint64_t hash_words(std::uint64_t head, std::uint64_t tail,
                                                         std::size_t length,
                                                         std::uint64_t seed) noexcept {
  const std::uint64_t words[2] = {head, tail};
  return XXH3_64bits_withSeed(words, sizeof words, seed ^ length);
}

__attribute__((flatten)) inline TextKey make_key(std::string_view text,
                                                 std::uint64_t seed) noexcept {
  if (text.size() > SHORT_KEY) {
    return {text, XXH3_64bits_withSeed(text.data(), text.size(), seed), 0, 0};
  }
  std::uint64_t words[2] = {};
  copy_bytes(reinterpret_cast<char*>(words), text.data(), text.size());
  return {text, hash_words(words[0], words[1], text.size(), seed), words[0], words[1]};
}

// make_key for a text inside a buffer that goes on to at least `buffer_end`: a short key's 16
// bytes are read at once and the ones past the key masked off, instead of being copied by
// length. The bytes read past the key belong to the buffer, so they are there to read.
inline TextKey make_key_in(std::string_view text, const char* buffer_end,
                           std::uint64_t seed) noexcept {
  static_assert(std::endian::native == std::endian::little);
  if (text.size() > SHORT_KEY ||
      buffer_end - text.data() < static_cast<std::ptrdiff_t>(SHORT_KEY)) {
    return make_key(text, seed);
  }
  // The masks that keep the first n bytes of two little-endian words, for n = 0 to 16.
  static constexpr auto MASKS = [] {
    std::array<std::array<std::uint64_t, 2>, SHORT_KEY + 1> masks{};
    for (std::size_t n = 0; n <= SHORT_KEY; ++n) {
      for (std::size_t byte = 0; byte < n; ++byte) {
        masks[n][byte / 8] |= std::uint64_t{0xFF} << (8 * (byte % 8));
      }
    }
    return masks;
  }();
  std::uint64_t words[2];
  std::memcpy(words, text.data(), sizeof words);
  const std::uint64_t head = words[0] & MASKS[text.size()][0];
  const std::uint64_t tail = words[1] & MASKS[text.size()][1];
  return {text, hash_words(head, tail, text.size(), seed), head, tail};
}

// The hash a table with `seed` gives `text`.
inline std::uint64_t hash_text(std::string_view text, std::uint64_t seed) noexcept {
  return make_key(text, seed).hash;
}

}  // namespace data_etl_engine::detail
