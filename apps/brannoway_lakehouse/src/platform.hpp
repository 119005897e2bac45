// What the program needs from the operating system, in one place: the arguments and the colour
// variables as UTF-8, whether standard output is a terminal, and standard streams that carry
// exactly the bytes written (no "\r" added before "\n" on Windows, UTF-8 shown as UTF-8) and
// say why when a write fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"

namespace brannoway_lakehouse::platform {

// Sets the standard streams up for the run and, on Windows, leaves the user's console as it
// found it: the output code page and the console modes come back when the session ends,
// whether by returning from main or by Ctrl+C, Ctrl+Break or closing the window. Elsewhere
// there is nothing to set up. One session per process.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Lets a Windows console interpret the escape sequences of styled text.
  void enable_escape_sequences();
};

// Standard output or standard error, written with the system's own calls: partial writes are
// resumed, and a failure comes back with the system's reason. A closed pipe is reported as the
// reader having gone; on Linux that needs SIGPIPE to be ignored, since by default the signal
// ends the process first, which is the usual ending of a filter there.
class StandardStream final : public OutputSink {
 public:
  static StandardStream output() { return StandardStream(1); }
  static StandardStream error() { return StandardStream(2); }
  [[nodiscard]] std::optional<WriteFailure> write(std::string_view bytes) override;

 private:
  explicit StandardStream(int number) : number_(number) {}
  int number_;  // 1 or 2, as the C library numbers them
};

// The arguments after the program's path, as UTF-8. On Windows they are read from the wide
// command line, whatever the code page; an argument that is not valid Unicode becomes a text
// that is not valid UTF-8 either, which the parser refuses.
std::vector<std::string> arguments(int argc, char** argv);

// The variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(const char* name);

bool stdout_is_terminal();

}  // namespace brannoway_lakehouse::platform
