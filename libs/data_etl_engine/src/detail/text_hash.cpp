// rand_s is declared only when this is defined before anything includes stdlib.h.
#ifdef _WIN32
#define _CRT_RAND_S
#endif

#include "detail/text_hash.hpp"

#include <atomic>
#include <chrono>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
// windows.h must come before bcrypt.h.
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace data_etl_engine::detail {
namespace {

#ifdef _WIN32

bool from_rand_s(std::uint64_t& seed) noexcept {
  unsigned int halves[2] = {};
  for (unsigned int& half : halves) {
    if (rand_s(&half) != 0) return false;
  }
  seed = static_cast<std::uint64_t>(halves[0]) << 32 | halves[1];
  return true;
}

bool from_bcrypt(std::uint64_t& seed) noexcept {
  return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

constexpr EntropySource SOURCES[] = {from_rand_s, from_bcrypt};

std::uint64_t process_id() noexcept { return GetCurrentProcessId(); }

#else

// A signal may interrupt a read, and a kernel whose pool is not ready yet may ask to try again;
// anything else (no such call on an old kernel, a sandbox that forbids it) will not change, so
// the next source is asked instead. The tries are bounded all the same.
constexpr int TRIES = 100;

bool is_transient(int error) noexcept { return error == EINTR || error == EAGAIN; }

// Fills `seed` from `read`, which answers as read(2) does.
template <typename Read>
bool read_seed(std::uint64_t& seed, Read&& read) noexcept {
  auto* const bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  for (int tries = 0; got < sizeof seed && tries < TRIES; ++tries) {
    const ssize_t count = read(bytes + got, sizeof seed - got);
    if (count > 0) {
      got += static_cast<std::size_t>(count);
    } else if (count == 0 || !is_transient(errno)) {
      return false;
    }
  }
  return got == sizeof seed;
}

// Never waits: early in a boot, before the kernel's pool is ready, it says EAGAIN and the seed
// comes from /dev/urandom, which does not wait either.
bool from_getrandom(std::uint64_t& seed) noexcept {
  return read_seed(
      seed, [](unsigned char* to, std::size_t size) { return getrandom(to, size, GRND_NONBLOCK); });
}

bool from_urandom(std::uint64_t& seed) noexcept {
  return seed_from_character_device("/dev/urandom", seed);
}

constexpr EntropySource SOURCES[] = {from_getrandom, from_urandom};

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(getpid()); }

#endif

// The last resort: what differs between runs and between draws, hashed together. Under
// address-space randomisation the addresses of the stack, of the code and of the heap all move
// from run to run.
std::uint64_t seed_from_the_process() noexcept {
  static std::atomic<std::uint64_t> draws{0};
  const int on_stack = 0;
  const std::uint64_t parts[] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      process_id(),
      reinterpret_cast<std::uintptr_t>(&on_stack),
      reinterpret_cast<std::uintptr_t>(&seed_from_the_process),
      reinterpret_cast<std::uintptr_t>(&draws),
      draws.fetch_add(1, std::memory_order_relaxed),
  };
  return XXH3_64bits(parts, sizeof parts);
}

}  // namespace

#ifndef _WIN32
bool seed_from_character_device(const char* path, std::uint64_t& seed) noexcept {
  // A broken or hostile image may put a FIFO, a regular file or a directory where the device
  // belongs. Opening a FIFO that has no writer would wait forever, so the open does not wait,
  // and anything that is not a character device is passed over for the next source.
  const int file = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return false;
  struct stat status {};
  const bool device = fstat(file, &status) == 0 && S_ISCHR(status.st_mode);
  const bool read = device && read_seed(seed, [file](unsigned char* to, std::size_t size) {
                      return ::read(file, to, size);
                    });
  close(file);
  return read;
}
#endif

std::span<const EntropySource> system_entropy_sources() noexcept { return SOURCES; }

std::uint64_t draw_seed(std::span<const EntropySource> sources) noexcept {
  for (const EntropySource source : sources) {
    if (std::uint64_t seed = 0; source(seed)) return seed;
  }
  return seed_from_the_process();
}

std::uint64_t process_hash_seed() noexcept {
  static const std::uint64_t seed = draw_seed(system_entropy_sources());
  return seed;
}

}  // namespace data_etl_engine::detail
