// The command line: its grammar, the parser's own outcomes (help, version, usage errors) and
// the dispatch of a parsed command line to exactly one runner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "console.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

inline constexpr std::string_view PROGRAM_NAME = "brannoway-lakehouse";
inline constexpr std::string_view PROGRAM_VERSION = "1.0.0";

namespace commands {
struct Demo {};
struct Crack {
  std::string path;
};
struct Sheet {
  std::uint64_t offset;
  std::uint64_t limit;
};
struct Query {
  std::string group_by;
};
struct Iceberg {};
struct Ndjson {
  std::string key;
};
struct Ticks {};
struct Mcp {};
}  // namespace commands

using Commands = std::variant<commands::Demo, commands::Crack, commands::Sheet, commands::Query,
                              commands::Iceberg, commands::Ndjson, commands::Ticks, commands::Mcp>;

struct Cli {
  std::optional<Commands> command;  // absent: no subcommand was named
};

// What the parser does instead of producing a Cli: help or the version (status 0, text for
// standard output) or a usage error (status 2, text for standard error).
struct ParseExit {
  int status;
  std::string out;
  std::string err;
};

std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string_view> args);

// Reads an unsigned decimal: an optional "+", then ASCII digits only, at most 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept;

// Ends a run: 0 after success; after a runner's error, "Error: " and its message on `err`, 1.
int exit_status(const RunResult& result, OutputSink& err);

// Ends a run whose output could not be written: quietly with 0 when the reader has gone, as a
// filter does; otherwise "Error: cannot write to standard output: " and the reason on `err`,
// and 1.
int output_failure_status(const WriteFailure& failure, OutputSink& err);

// The whole program after the platform layer: parse, dispatch, and map the outcome to the exit
// status. `args` excludes the program's own path. Failures to write `err` are not reported:
// there is nowhere left to report them, and the status still tells.
int run(std::span<const std::string_view> args, bool colour, OutputSink& out, OutputSink& err);

}  // namespace brannoway_lakehouse
