// rand_s is declared only when this is defined before anything includes stdlib.h.
#ifdef _WIN32
#define _CRT_RAND_S
#endif

#include "data_etl_engine/detail/text_table.hpp"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace data_etl_engine::detail {
namespace {

// From the system's own random source: RtlGenRandom (behind rand_s) on Windows, getrandom on
// Linux. Never a fixed or time-derived value, which would let crafted keys collide again.
std::uint64_t draw_seed() noexcept {
  std::uint64_t seed = 0;
#ifdef _WIN32
  unsigned int halves[2] = {};
  for (unsigned int& half : halves) {
    while (rand_s(&half) != 0) {
    }
  }
  seed = static_cast<std::uint64_t>(halves[0]) << 32 | halves[1];
#else
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  while (got < sizeof seed) {
    const ssize_t read = getrandom(bytes + got, sizeof seed - got, 0);
    if (read > 0) got += static_cast<std::size_t>(read);
  }
#endif
  return seed;
}

}  // namespace

std::uint64_t process_hash_seed() noexcept {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

}  // namespace data_etl_engine::detail
