// The command line. Each subcommand is one type below: its name, the line of help that
// describes it, its options with their defaults (the member initialisers), and the runner it
// calls. The parser is built from these types and gives back one of them filled in, so adding
// an option touches only its command type, its runner and their tests.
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

namespace commands {

// Each command type describes its options to a visitor: option(flags, value name, member).
// A member of type std::string takes any text; a std::uint64_t member takes an unsigned
// decimal (see parse_unsigned).

struct Demo {
  static constexpr std::string_view NAME = "demo";
  static constexpr std::string_view ABOUT =
      "Run comprehensive demonstration across all 10 Lakehouse sub-engines";
  template <typename Visit>
  static void options(Visit&) {}
  RunResult run(Console& out) const { return run_demo(out); }
  bool operator==(const Demo&) const = default;
};

struct Crack {
  static constexpr std::string_view NAME = "crack";
  static constexpr std::string_view ABOUT =
      "Fast crack a CSV file with SIMD delimiter scan and show throughput";
  std::string path = "sample.csv";
  template <typename Visit>
  static void options(Visit& visit) {
    visit.option("-p,--path", "PATH", &Crack::path);
  }
  RunResult run(Console& out) const { return run_crack(out, path); }
  bool operator==(const Crack&) const = default;
};

struct Sheet {
  static constexpr std::string_view NAME = "sheet";
  static constexpr std::string_view ABOUT = "View a slice of the 10-crore row infinite spreadsheet";
  std::uint64_t offset = 0;
  std::uint64_t limit = 20;
  template <typename Visit>
  static void options(Visit& visit) {
    visit.option("-o,--offset", "OFFSET", &Sheet::offset);
    visit.option("-l,--limit", "LIMIT", &Sheet::limit);
  }
  RunResult run(Console& out) const { return run_sheet(out, offset, limit); }
  bool operator==(const Sheet&) const = default;
};

struct Query {
  static constexpr std::string_view NAME = "query";
  static constexpr std::string_view ABOUT =
      "Execute vectorized pushdown SQL group-by query and show ASCII chart";
  std::string group_by = "region";
  template <typename Visit>
  static void options(Visit& visit) {
    visit.option("-g,--group-by", "GROUP_BY", &Query::group_by);
  }
  RunResult run(Console& out) const { return run_query(out, group_by); }
  bool operator==(const Query&) const = default;
};

struct Iceberg {
  static constexpr std::string_view NAME = "iceberg";
  static constexpr std::string_view ABOUT =
      "Inspect Delta Lake & Apache Iceberg commit metadata & time travel";
  template <typename Visit>
  static void options(Visit&) {}
  RunResult run(Console& out) const { return run_iceberg(out); }
  bool operator==(const Iceberg&) const = default;
};

struct Ndjson {
  static constexpr std::string_view NAME = "ndjson";
  static constexpr std::string_view ABOUT = "Stream NDJSON and extract targeted JSON key";
  std::string key = "user_id";
  template <typename Visit>
  static void options(Visit& visit) {
    visit.option("-k,--key", "KEY", &Ndjson::key);
  }
  RunResult run(Console& out) const { return run_ndjson(out, key); }
  bool operator==(const Ndjson&) const = default;
};

struct Ticks {
  static constexpr std::string_view NAME = "ticks";
  static constexpr std::string_view ABOUT = "Test time-series tick compression vault";
  template <typename Visit>
  static void options(Visit&) {}
  RunResult run(Console& out) const { return run_ticks(out); }
  bool operator==(const Ticks&) const = default;
};

struct Mcp {
  static constexpr std::string_view NAME = "mcp";
  static constexpr std::string_view ABOUT = "Run MCP tool-call interface for AI coding agents";
  template <typename Visit>
  static void options(Visit&) {}
  RunResult run(Console& out) const { return run_mcp(out); }
  bool operator==(const Mcp&) const = default;
};

}  // namespace commands

// The subcommands in the order the help lists them.
using Commands = std::variant<commands::Demo, commands::Crack, commands::Sheet, commands::Query,
                              commands::Iceberg, commands::Ndjson, commands::Ticks, commands::Mcp>;

struct Cli {
  std::optional<Commands> command;  // absent: no subcommand was named
  bool operator==(const Cli&) const = default;
};

// What the parser does instead of producing a Cli: help or the version (status 0, text for
// standard output) or a usage error (status 2, text for standard error).
struct ParseExit {
  int status;
  std::string out;
  std::string err;
};

[[nodiscard]] std::variant<Cli, ParseExit> parse_command_line(
    std::span<const std::string_view> args);

// Reads an unsigned decimal: an optional "+", then ASCII digits only, at most 2^64 - 1.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept;

}  // namespace brannoway_lakehouse
