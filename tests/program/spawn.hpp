// Starts a program as a separate process, the way a user, a shell or an agent would, and
// collects what it printed and how it ended. One builder serves every end-to-end case: where
// standard output goes, the environment, SIGPIPE, a sandbox without getrandom, a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brannoway_test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;   // the signal that ended it
  std::string out;  // standard output; on a terminal, everything the terminal showed
  std::string err;
};

// Where the program's standard output goes.
enum class Stdout {
  File,                 // a file, read when the program has ended
  Full,                 // /dev/full: every write fails for want of space
  Closed,               // no descriptor 1 at all
  LateNonBlockingPipe,  // a pipe that does not wait, read only after a while, so it fills up
  PipeClosedEarly,      // a pipe whose reader takes `keep` bytes and leaves, as `head -c` does
  ResetSocket,          // a TCP socket on loopback whose reader has reset the connection
  Terminal,             // a pseudo-terminal, which also takes standard error
};

class Spawn {
 public:
  // The program under test with `args`: the build's own, or the one BRANNOWAY_E2E_EXE names,
  // started through BRANNOWAY_E2E_LAUNCHER (Wine) when that is set.
  static Spawn program(std::vector<std::string> args);
  // Any command; `argv` starts with the program to run.
  static Spawn command(std::vector<std::string> argv);

  // Variables added to the run's environment, which holds nothing of the caller's but what a
  // launcher needs, so that a colour variable in the developer's shell cannot change a result.
  Spawn& env(Env variables);
  Spawn& stdout_to(Stdout target, std::size_t keep = 0);
  // SIGPIPE as the program finds it: ignored, or at its default (which ends it on a write to a
  // pipe that has no reader).
  Spawn& sigpipe_ignored(bool ignored);
  // The getrandom call fails with `error`, as on kernels without it (ENOSYS) and under
  // seccomp filters that forbid it (EPERM).
  Spawn& without_getrandom(int error);
  // A program still running after this long is killed, and the test fails.
  Spawn& time_limit(int seconds);

  [[nodiscard]] Outcome run() const;

 private:
  explicit Spawn(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  std::vector<std::string> argv_;
  Env env_;
  Stdout target_ = Stdout::File;
  std::size_t keep_ = 0;
  std::optional<bool> sigpipe_ignored_;  // unset: as this process has it
  std::optional<int> getrandom_error_;
  int seconds_ = 120;
};

// Whether the program under test runs through a launcher (the Windows build under Wine).
bool under_launcher();

}  // namespace brannoway_test
