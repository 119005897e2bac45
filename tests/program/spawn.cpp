/*
 * Runs one command in a child process and turns what it printed and how it ended into an Outcome.
 * The builder methods only record settings; run() reads them, prepares the argument and
 * environment arrays and descriptor 1, then forks. The child ends in become(), which applies the
 * signal and seccomp settings and calls execve. The parent meanwhile drains a pipe or terminal
 * before it waits, and reads the temporary files only after the child has ended. Setup checks use
 * EXPECT, which records a failure and lets run() carry on.
 */
#include "spawn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brannoway_test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A UTF-8 locale lets Wine pass non-ASCII arguments on unchanged.
std::vector<std::string> environment(const Env& env) {
  std::vector<std::string> entries = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"HOME", "WINEPREFIX", "WINEDEBUG"}) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into the strings' own buffers, so texts must outlive it and stay unchanged.
// The null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A temporary file, removed when this goes.
struct TempFile {
  TempFile() : path((fs::temp_directory_path() / "brannoway_e2e_XXXXXX").string()) {
    fd = mkstemp(path.data());
    EXPECT_GE(fd, 0) << "cannot make a temporary file";
  }
  ~TempFile() {
    if (fd >= 0) close(fd);
    fs::remove(path);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string read() const { return read_file(path); }

  std::string path;
  int fd = -1;
};

// The client end of a loopback TCP connection whose other end has been closed with a reset
// (SO_LINGER of zero), and the reset already arrived: the next write on it fails ECONNRESET.
int reset_socket() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const auto* any = reinterpret_cast<sockaddr*>(&address);
  EXPECT_EQ(bind(listener, any, sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  // The port was left at zero, so bind let the system pick one. This call writes the chosen port
  // back into address, which the connect below reads through any.
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(client, any, sizeof address), 0);
  const int server = accept(listener, nullptr, nullptr);
  const linger abort_on_close{1, 0};
  EXPECT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
  close(server);
  close(listener);
  pollfd reset{client, POLLOUT, 0};
  EXPECT_EQ(poll(&reset, 1, 5000), 1);
  EXPECT_NE(reset.revents & (POLLERR | POLLHUP), 0) << "the reset did not arrive";
  return client;
}

// Runs in the child between fork and exec: only calls that are safe there.
[[noreturn]] void become(char* const* argv, char* const* envp, std::optional<bool> sigpipe_ignored,
                         std::optional<int> getrandom_error) {
  // An ignored signal stays ignored across execve, and so does the default action. With no value
  // set, the child keeps what it inherited.
  if (sigpipe_ignored) signal(SIGPIPE, *sigpipe_ignored ? SIG_IGN : SIG_DFL);
  if (getrandom_error) {
    // The first jump skips the ALLOW after it when the architecture is x86-64; other architectures
    // are let through. The second falls into the ERRNO return for getrandom and skips it for other
    // calls. With ENOSYS, which is 38 on x86-64 Linux, the program's getrandom fails with errno
    // 38.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(*getrandom_error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. Status 126
    // marks a failure here, 127 a failed execve below.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      _exit(126);
    }
  }
  execve(argv[0], argv, envp);
  // Reached only if execve failed. _exit leaves alone the exit handlers and stdio buffers copied
  // from the parent, which exit would run and flush a second time.
  _exit(127);
}

// Waits for `pid` for up to `seconds`, then kills it; the status as waitpid gives it.
int wait_or_kill(pid_t pid, int seconds) {
  int status = 0;
  for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 5) {
    // WNOHANG makes waitpid return 0 while the child still runs. A limit of 120 seconds gives up
    // to 24000 such checks, 5 ms apart.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(5'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "still running after " << seconds << " seconds; killed";
  return status;
}

void read_all(int fd, std::string& into, std::size_t most = std::string::npos) {
  char buffer[1 << 16];
  while (into.size() < most) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, most - into.size()));
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the end, or EIO once a terminal's program has closed it
    }
  }
}

}  // namespace

bool under_launcher() {
  const char* launcher = std::getenv("BRANNOWAY_E2E_LAUNCHER");
  return launcher != nullptr && *launcher != '\0';
}

Spawn Spawn::program(std::vector<std::string> args) {
  std::vector<std::string> argv;
  // The order is launcher, program, arguments. execve doesn't search PATH, so whichever comes
  // first must be given as a path.
  if (under_launcher()) argv.emplace_back(std::getenv("BRANNOWAY_E2E_LAUNCHER"));
  const char* program = std::getenv("BRANNOWAY_E2E_EXE");
  argv.emplace_back(program != nullptr && *program != '\0' ? program : BRANNOWAY_EXE);
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(std::move(argv));
}

Spawn Spawn::command(std::vector<std::string> argv) { return Spawn(std::move(argv)); }

Spawn& Spawn::env(Env variables) {
  env_ = std::move(variables);
  return *this;
}

Spawn& Spawn::stdout_to(Stdout target, std::size_t keep) {
  target_ = target;
  keep_ = keep;
  return *this;
}

Spawn& Spawn::sigpipe_ignored(bool ignored) {
  sigpipe_ignored_ = ignored;
  return *this;
}

Spawn& Spawn::without_getrandom(int error) {
  getrandom_error_ = error;
  return *this;
}

Spawn& Spawn::time_limit(int seconds) {
  seconds_ = seconds;
  return *this;
}

Outcome Spawn::run() const {
  // Copied because execve takes pointers to writable strings, and built before the fork because
  // allocating memory in the child could hang if another thread held the allocator's lock.
  std::vector<std::string> argv_texts = argv_;
  std::vector<std::string> env_texts = environment(env_);
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);
  Outcome outcome;

  if (target_ == Stdout::Terminal) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) become(argv.data(), envp.data(), sigpipe_ignored_, getrandom_error_);
    EXPECT_GT(pid, 0) << "cannot start " << argv_texts.front() << " on a terminal";
    // Drained before waiting, since a child that fills the terminal's buffer would block and never
    // exit. The time limit counts from the end of the output.
    read_all(master, outcome.out);
    close(master);
    const int status = wait_or_kill(pid, seconds_);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
  }

  TempFile out_file;
  TempFile err_file;
  int pipe_fds[2] = {-1, -1};
  int out_fd = out_file.fd;  // what the child gets as descriptor 1; -1 for none
  switch (target_) {
    case Stdout::File:
    case Stdout::Terminal:
      break;
    case Stdout::Full:
      out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Stdout::Closed:
      out_fd = -1;
      break;
    case Stdout::LateNonBlockingPipe:
    case Stdout::PipeClosedEarly:
      // Close-on-exec keeps the reading end out of the program; otherwise the program would itself
      // count as a reader, and closing the parent's end wouldn't break the pipe.
      EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      if (target_ == Stdout::LateNonBlockingPipe) {
        // The flag belongs to the open pipe end, so it survives the dup2 in the child, while the
        // parent's reading end still waits.
        EXPECT_EQ(fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK), 0);
      }
      out_fd = pipe_fds[1];
      break;
    case Stdout::ResetSocket:
      out_fd = reset_socket();
      break;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy it makes; a descriptor already 1 keeps it.
    if (out_fd == STDOUT_FILENO) fcntl(out_fd, F_SETFD, 0);
    if (out_fd >= 0) {
      dup2(out_fd, STDOUT_FILENO);
    } else {
      close(STDOUT_FILENO);
    }
    dup2(err_file.fd, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    become(argv.data(), envp.data(), sigpipe_ignored_, getrandom_error_);
  }
  EXPECT_GT(pid, 0) << "cannot start " << argv_texts.front();
  // While the parent held a writing end, read_all would never see the end of the pipe. out_file's
  // own descriptor is left for its destructor.
  if (out_fd >= 0 && out_fd != out_file.fd) close(out_fd);

  if (pipe_fds[0] >= 0) {
    if (target_ == Stdout::LateNonBlockingPipe) usleep(200'000);
    read_all(pipe_fds[0], outcome.out,
             target_ == Stdout::PipeClosedEarly ? keep_ : std::string::npos);
    close(pipe_fds[0]);
  }
  const int status = wait_or_kill(pid, seconds_);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (target_ == Stdout::File) outcome.out = out_file.read();
  outcome.err = err_file.read();
  return outcome;
}

}  // namespace brannoway_test
