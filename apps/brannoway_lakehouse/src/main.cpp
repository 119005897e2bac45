#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "console.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
  namespace platform = brannoway_lakehouse::platform;
  std::ios::sync_with_stdio(false);
  platform::prepare_standard_streams();
  const std::vector<std::string> args = platform::arguments(argc, argv);
  const std::vector<std::string_view> views(args.begin(), args.end());

  const brannoway_lakehouse::ColourEnvironment env{platform::environment_variable("CLICOLOR_FORCE"),
                                                   platform::environment_variable("NO_COLOR"),
                                                   platform::environment_variable("CLICOLOR")};
  const bool colour = brannoway_lakehouse::colour_enabled(env, platform::stdout_is_terminal());
  if (colour) platform::enable_escape_sequences();
  return brannoway_lakehouse::run(views, colour, std::cout, std::cerr);
}
