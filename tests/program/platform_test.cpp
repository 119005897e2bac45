#include "platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using brannoway_lakehouse::platform::StandardStream;

#ifndef _WIN32
// A colour variable that is not UTF-8 counts as unset: CLICOLOR_FORCE of one byte 0xFF forces
// nothing.
TEST(Environment, TakesAVariableThatIsNotUtf8ForUnset) {
  constexpr const char* NAME = "BRANNOWAY_PLATFORM_TEST_VARIABLE";
  ASSERT_EQ(setenv(NAME, "\xFF", 1), 0);
  EXPECT_EQ(brannoway_lakehouse::platform::environment_variable(NAME), std::nullopt);
  ASSERT_EQ(setenv(NAME, "caf\xC3\xA9", 1), 0);
  EXPECT_EQ(brannoway_lakehouse::platform::environment_variable(NAME), "caf\xC3\xA9");
  unsetenv(NAME);
  EXPECT_EQ(brannoway_lakehouse::platform::environment_variable(NAME), std::nullopt);
}
#endif

// A pipe whose writing end says "not now" instead of waiting while the reader is behind, put in
// place of standard output for the life of the object.
class NonBlockingStandardOutput {
 public:
#ifdef _WIN32
  NonBlockingStandardOutput() {
    EXPECT_TRUE(CreatePipe(&reader_, &writer_, nullptr, 1 << 16));
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    EXPECT_TRUE(SetNamedPipeHandleState(writer_, &mode, nullptr, nullptr));
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writer_);
  }
  ~NonBlockingStandardOutput() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(reader_);
  }
  void close_writer() { CloseHandle(writer_); }
  std::string read_all() {
    std::string text;
    char buffer[1 << 16];
    DWORD got = 0;
    while (ReadFile(reader_, buffer, sizeof buffer, &got, nullptr) && got != 0) {
      text.append(buffer, got);
    }
    return text;
  }

 private:
  HANDLE reader_ = nullptr;
  HANDLE writer_ = nullptr;
  HANDLE saved_ = nullptr;
#else
  NonBlockingStandardOutput() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    reader_ = ends[0];
    EXPECT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  }
  ~NonBlockingStandardOutput() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(reader_);
  }
  void close_writer() { dup2(saved_, STDOUT_FILENO); }
  std::string read_all() {
    std::string text;
    char buffer[1 << 16];
    for (ssize_t got; (got = read(reader_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
#endif
};

// A parent built on an event loop may hand over a pipe that does not wait; a slow reader must
// still get every byte, and the write must wait for it rather than fail or spin.
TEST(StandardStream, WaitsForALateReaderOfAPipeThatDoesNotWait) {
  std::string bytes(std::size_t{3} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  NonBlockingStandardOutput pipe;
  bool failed = true;
  std::thread writer([&] {
    StandardStream out = StandardStream::output();
    failed = out.write(bytes).has_value();
    pipe.close_writer();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string read = pipe.read_all();
  writer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes);
}

}  // namespace
