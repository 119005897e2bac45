/*
 * Turns the process's surroundings into the inputs of run(): arguments as UTF-8, a colour decision
 * from three variables and the terminal check, and two output streams. The status run() returns
 * becomes the process's exit status.
 */
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "platform.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
  namespace platform = brannoway_lakehouse::platform;
  // Declared first so that it is destroyed last, after run() has written its output.
  platform::ConsoleSession session;
  const std::vector<std::string> args = platform::arguments(argc, argv);
  // These views point into args, which must stay alive and unchanged until run() returns.
  const std::vector<std::string_view> views(args.begin(), args.end());

  const brannoway_lakehouse::ColourEnvironment env{platform::environment_variable("CLICOLOR_FORCE"),
                                                   platform::environment_variable("NO_COLOR"),
                                                   platform::environment_variable("CLICOLOR")};
  const bool colour = brannoway_lakehouse::colour_enabled(env, platform::stdout_is_terminal());
  if (colour) session.enable_escape_sequences();
  platform::StandardStream out = platform::StandardStream::output();
  platform::StandardStream err = platform::StandardStream::error();
  return brannoway_lakehouse::run(views, colour, out, err);
}
