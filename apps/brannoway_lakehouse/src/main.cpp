#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "console.hpp"
#include "data_etl_engine/detail/text.hpp"

namespace {

std::optional<std::string> colour_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !data_etl_engine::detail::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const brannoway_lakehouse::ColourEnvironment env{
      colour_variable("CLICOLOR_FORCE"), colour_variable("NO_COLOR"), colour_variable("CLICOLOR")};
  const bool colour = brannoway_lakehouse::colour_enabled(env, isatty(STDOUT_FILENO) == 1);
  return brannoway_lakehouse::run(args, colour, std::cout, std::cerr);
}
