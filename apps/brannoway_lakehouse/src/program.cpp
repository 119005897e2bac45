#include "program.hpp"

#include <optional>
#include <variant>

#include "cli.hpp"

namespace brannoway_lakehouse {

// Standard error's own failures are dropped below: there is nowhere left to report them, and
// the exit status still tells what happened.

int run(std::span<const std::string_view> args, bool colour, OutputSink& out, OutputSink& err) {
  auto parsed = parse_command_line(args);
  Console console(out, colour);
  RunResult result;
  try {
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
      console.write(exit->out);
      console.flush();
      static_cast<void>(err.write(exit->err));
      return exit->status;
    }
    const std::optional<Commands>& command = std::get<Cli>(parsed).command;
    result =
        command ? std::visit([&console](const auto& named) { return named.run(console); }, *command)
                : commands::Demo{}.run(console);
    console.flush();  // before any error line
  } catch (const OutputFailed& failed) {
    return output_failure_status(failed.failure(), err);
  }
  return exit_status(result, err);
}

int exit_status(const RunResult& result, OutputSink& err) {
  if (!result) return 0;
  static_cast<void>(err.write("Error: " + result->message + "\n"));
  return 1;
}

int output_failure_status(const WriteFailure& failure, OutputSink& err) {
  if (failure.reader_gone) return 0;
  static_cast<void>(err.write("Error: cannot write to standard output: " + failure.reason + "\n"));
  return 1;
}

}  // namespace brannoway_lakehouse
