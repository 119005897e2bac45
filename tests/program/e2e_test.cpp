// Runs the built program as a separate process, as a user or an agent would, and compares its
// standard output, standard error and exit status with the expectations in golden/.
// Set BRANNOWAY_UPDATE_GOLDEN=1 to rewrite the expected files from the actual output.
// BRANNOWAY_E2E_EXE names another program to test (the Windows build, say) and
// BRANNOWAY_E2E_LAUNCHER a program that runs it (Wine); the expectations stay the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spawn.hpp"

namespace {

namespace fs = std::filesystem;
using brannoway_test::Env;
using brannoway_test::Outcome;
using brannoway_test::Spawn;
using brannoway_test::Stdout;
using brannoway_test::under_launcher;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares `actual` with a golden file, or rewrites the file when asked to.
void expect_golden(const std::string& file, const std::string& actual) {
  const fs::path path = fs::path(BRANNOWAY_GOLDEN_DIR) / file;
  if (std::getenv("BRANNOWAY_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << "missing " << path << "; run with BRANNOWAY_UPDATE_GOLDEN=1";
  const std::string expected = read_file(path);
  if (expected == actual) return;
  std::istringstream want(expected);
  std::istringstream got(actual);
  std::string want_line;
  std::string got_line;
  int line = 1;
  for (;; ++line) {
    const bool more_want = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_want || !more_got || want_line != got_line) break;
  }
  ADD_FAILURE() << file << " differs, first at line " << line << "\n--- expected\n"
                << expected << "\n--- actual\n"
                << actual;
}

// The cracker reports its own timing. Where the timed phase stayed under the 0.01 ms floor
// the output must match the golden file exactly; otherwise the duration and throughput are
// checked by pattern and against each other (their product is the input size in MiB times
// 1000, which the golden file's floor values give), then replaced by the golden values.
std::string settle_timing(std::string actual, const std::string& golden_file) {
  const std::regex duration(R"(Duration: (\d+\.\d\d))");
  const std::regex throughput(R"(Throughput: (\d+\.\d\d) MB/s)");
  const std::string golden = read_file(fs::path(BRANNOWAY_GOLDEN_DIR) / golden_file);
  std::smatch got_duration;
  std::smatch got_throughput;
  std::smatch want_throughput;
  if (!std::regex_search(actual, got_duration, duration) ||
      !std::regex_search(actual, got_throughput, throughput) ||
      !std::regex_search(golden, want_throughput, throughput)) {
    ADD_FAILURE() << "no duration and throughput in\n" << actual;
    return actual;
  }
  // A phase of 10 to 15 microseconds still shows 0.01 but a lower throughput.
  if (got_duration[1] == "0.01" && got_throughput[1] == want_throughput[1]) return actual;
  const double ms = std::stod(got_duration[1]);
  const double mb_s = std::stod(got_throughput[1]);
  const double mib_ms = std::stod(want_throughput[1]) * 0.01;
  // Both figures are rounded to two decimals, so allow their rounding error in the product.
  EXPECT_NEAR(ms * mb_s, mib_ms, 0.005 * (ms + mb_s) + 0.0001) << actual;
  EXPECT_GE(ms, 0.01);
  actual.replace(static_cast<std::size_t>(got_throughput.position(1)),
                 static_cast<std::size_t>(got_throughput.length(1)), want_throughput[1]);
  actual.replace(static_cast<std::size_t>(got_duration.position(1)),
                 static_cast<std::size_t>(got_duration.length(1)), "0.01");
  return actual;
}

struct Case {
  // golden/<name>.out holds standard output; a usage error's message is in golden/<name>.err.
  std::string name;
  std::vector<std::string> args;
  Env env = {};
  int status = 0;
  bool timed = false;  // whether the output holds the cracker's timing
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }
std::string case_name(const testing::TestParamInfo<Case>& param) { return param.param.name; }

class Program : public testing::TestWithParam<Case> {};

TEST_P(Program, PrintsExactlyTheExpectedBytes) {
  const Case& c = GetParam();
  const Outcome outcome = Spawn::program(c.args).env(c.env).run();
  EXPECT_EQ(outcome.status, c.status);
  if (c.status == 2) {
    EXPECT_EQ(outcome.out, "") << "a usage error prints nothing on standard output";
  } else {
    // An update settles the timing against the file it rewrites, as a comparison would, so that
    // an update of an unchanged tree changes nothing; only a new file takes the run's timing.
    const bool settle = c.timed && fs::exists(fs::path(BRANNOWAY_GOLDEN_DIR) / (c.name + ".out"));
    expect_golden(c.name + ".out",
                  settle ? settle_timing(outcome.out, c.name + ".out") : outcome.out);
  }
  if (c.status != 0) {
    expect_golden(c.name + ".err", outcome.err);
  } else {
    EXPECT_EQ(outcome.err, "");
  }
}

const Env FORCE_COLOUR = {{"CLICOLOR_FORCE", "1"}};

INSTANTIATE_TEST_SUITE_P(
    Sheet, Program,
    testing::Values(
        Case{.name = "sheet_default", .args = {"sheet"}},
        Case{.name = "sheet_last_rows", .args = {"sheet", "--offset", "99999990"}},
        Case{.name = "sheet_past_the_end", .args = {"sheet", "--offset", "200000000"}},
        Case{.name = "sheet_limit_zero", .args = {"sheet", "-o", "+5", "-l", "0"}},
        Case{.name = "sheet_largest_values",
             .args = {"sheet", "-o", "99999998", "-l", "18446744073709551615"}},
        Case{.name = "sheet_colour_forced", .args = {"sheet", "-l", "2"}, .env = FORCE_COLOUR},
        Case{.name = "sheet_no_color_zero",
             .args = {"sheet", "-l", "2"},
             .env = {{"NO_COLOR", "0"}, {"CLICOLOR_FORCE", "0"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Program,
    testing::Values(
        Case{.name = "help", .args = {"--help"}},
        Case{.name = "help_sheet", .args = {"help", "sheet"}},
        Case{.name = "version", .args = {"--version"}},
        Case{.name = "usage_unknown_subcommand", .args = {"frobnicate"}, .status = 2},
        Case{.name = "usage_version_on_subcommand", .args = {"sheet", "--version"}, .status = 2},
        Case{.name = "usage_negative_offset", .args = {"sheet", "--offset", "-5"}, .status = 2},
        Case{.name = "usage_exponent_offset", .args = {"sheet", "--offset", "1e3"}, .status = 2},
        Case{.name = "usage_limit_too_large",
             .args = {"sheet", "--limit", "18446744073709551616"},
             .status = 2},
        Case{.name = "usage_missing_value",
             .args = {"crack", "--path"},
             .env = FORCE_COLOUR,
             .status = 2},
        Case{.name = "usage_subcommand_typo", .args = {"crak"}, .status = 2},
        Case{.name = "usage_help_of_no_name", .args = {"help", ""}, .status = 2},
        Case{.name = "usage_option_typo", .args = {"sheet", "--ofset", "5"}, .status = 2},
        Case{.name = "usage_after_options_end", .args = {"--", "sheet"}, .status = 2},
        Case{.name = "options_end", .args = {"ndjson", "-k", "--", "--"}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Crack, Program,
    testing::Values(
        Case{.name = "crack_default", .args = {"crack"}, .timed = true},
        Case{.name = "crack_missing_file",
             .args = {"crack", "--path", "/no/such/dir/x.csv"},
             .timed = true},
        Case{.name = "crack_empty_path", .args = {"crack", "-p", ""}, .timed = true},
        Case{.name = "crack_empty_path_joined", .args = {"crack", "--path="}, .timed = true},
        Case{.name = "usage_path_given_twice",
             .args = {"crack", "-p", "-p", "--path="},
             .status = 2},
        Case{.name = "crack_non_ascii_path",
             .args = {"crack", "-p", "données/ß.csv"},
             .timed = true},
        Case{.name = "crack_colour_forced", .args = {"crack"}, .env = FORCE_COLOUR, .timed = true}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Query, Program,
    testing::Values(Case{.name = "query_default", .args = {"query"}},
                    Case{.name = "query_number_column", .args = {"query", "--group-by", "amount"}},
                    Case{.name = "query_wrong_case", .args = {"query", "-g", "Region"}},
                    Case{.name = "query_unknown_column", .args = {"query", "-g", "nosuch"}},
                    Case{.name = "query_empty_column_joined", .args = {"query", "--group-by="}},
                    Case{.name = "query_colour_forced", .args = {"query"}, .env = FORCE_COLOUR}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Ndjson, Program,
    testing::Values(Case{.name = "ndjson_default", .args = {"ndjson"}},
                    Case{.name = "ndjson_number_key", .args = {"ndjson", "-k", "amount"}},
                    Case{.name = "ndjson_unknown_key", .args = {"ndjson", "--key", "nosuch"}},
                    Case{.name = "ndjson_empty_key", .args = {"ndjson", "--key", ""}},
                    Case{.name = "ndjson_empty_key_joined", .args = {"ndjson", "--key="}},
                    Case{.name = "ndjson_key_spelled_as_option",
                         .args = {"ndjson", "-k", "--key="}},
                    Case{.name = "ndjson_non_ascii_key", .args = {"ndjson", "--key", "clé 東京"}},
                    Case{.name = "ndjson_colour_forced", .args = {"ndjson"}, .env = FORCE_COLOUR}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Iceberg, Program,
    testing::Values(Case{.name = "iceberg_default", .args = {"iceberg"}},
                    Case{.name = "iceberg_colour_forced", .args = {"iceberg"}, .env = FORCE_COLOUR},
                    Case{.name = "usage_iceberg_takes_no_arguments",
                         .args = {"iceberg", "--path", "x"},
                         .status = 2}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Demo, Program,
    testing::Values(
        Case{.name = "demo", .args = {"demo"}, .timed = true},
        Case{.name = "demo_no_arguments", .args = {}, .timed = true},
        Case{.name = "demo_colour_forced", .args = {"demo"}, .env = FORCE_COLOUR, .timed = true}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    TicksAndMcp, Program,
    testing::Values(Case{.name = "ticks_default", .args = {"ticks"}},
                    Case{.name = "ticks_colour_forced", .args = {"ticks"}, .env = FORCE_COLOUR},
                    Case{.name = "mcp_default", .args = {"mcp"}},
                    Case{.name = "mcp_colour_forced", .args = {"mcp"}, .env = FORCE_COLOUR}),
    case_name);

// Output that cannot be written ends the run with status 1 and the system's reason on standard
// error; what was written before stays. Under Wine the reason is Windows' own wording. Output
// that can only be written later (a pipe that does not wait, read late) is not a failure: it
// all arrives, and the run ends as it would on any other pipe.
TEST(WriteFailure, IsReportedWithTheSystemsReason) {
  struct FailureCase {
    std::string_view name;
    std::vector<std::string> args;
    Stdout target;
    std::string_view reason;  // as Linux words it; empty when the run succeeds
  };
  const std::string_view full = "No space left on device";
  const std::string_view closed = "Bad file descriptor";
  const FailureCase cases[] = {
      {"sheet, disk full", {"sheet"}, Stdout::Full, full},
      {"whole sheet, disk full", {"sheet", "--limit", "100000000"}, Stdout::Full, full},
      {"demo, disk full", {"demo"}, Stdout::Full, full},
      {"no arguments, disk full", {}, Stdout::Full, full},
      {"mcp, disk full", {"mcp"}, Stdout::Full, full},
      {"help, disk full", {"--help"}, Stdout::Full, full},
      {"version, disk full", {"--version"}, Stdout::Full, full},
      {"sheet, output closed", {"sheet"}, Stdout::Closed, closed},
      {"demo, output closed", {"demo"}, Stdout::Closed, closed},
      {"help, output closed", {"help", "sheet"}, Stdout::Closed, closed},
      {"version, output closed", {"-V"}, Stdout::Closed, closed},
      {"sheet, pipe that does not wait",
       {"sheet", "-l", "100000"},
       Stdout::LateNonBlockingPipe,
       {}},
      {"demo, pipe that does not wait", {"demo"}, Stdout::LateNonBlockingPipe, {}},
  };
  const std::string prefix = "Error: cannot write to standard output: ";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Spawn::program(c.args).stdout_to(c.target).run();
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, "");
      const std::string whole = Spawn::program(c.args).run().out;
      EXPECT_EQ(outcome.out.size(), whole.size());
      // The demo's timing may differ from run to run; everything before it may not.
      const std::size_t timed = whole.find("Duration: ");
      EXPECT_EQ(outcome.out.substr(0, timed), whole.substr(0, timed));
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    if (under_launcher()) {
      EXPECT_EQ(outcome.err.substr(0, prefix.size()), prefix) << outcome.err;
      EXPECT_GT(outcome.err.size(), prefix.size() + 1) << outcome.err;
      EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, prefix + std::string(c.reason) + "\n");
    }
  }
}

// A reader that leaves stops the program at once and without a word. A pipe's reader that
// stops early (`| head -c 10`) does it by the default SIGPIPE on Linux, and with status 0 where
// the signal is ignored and on Windows, which has no such signal. A socket's reader that resets
// the connection does it with status 0 either way: the failed write raises no signal.
TEST(WriteFailure, AReaderThatLeavesEndsTheRunQuietly) {
  for (const Stdout target : {Stdout::PipeClosedEarly, Stdout::ResetSocket}) {
    for (const bool default_sigpipe : {false, true}) {
      const bool pipe = target == Stdout::PipeClosedEarly;
      SCOPED_TRACE(std::string(pipe ? "pipe" : "reset socket") +
                   (default_sigpipe ? ", SIGPIPE at its default" : ", SIGPIPE ignored"));
      const Outcome outcome = Spawn::program({"sheet", "--limit", "100000000"})
                                  .stdout_to(target, 10)
                                  .sigpipe_ignored(!default_sigpipe)
                                  .run();
      if (pipe) {
        EXPECT_EQ(outcome.out, "📊 [THE ");
      }
      EXPECT_EQ(outcome.err, "");
      if (pipe && default_sigpipe && !under_launcher()) {
        EXPECT_EQ(outcome.signal, SIGPIPE);
      } else {
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.status, 0);
      }
    }
  }
}

// The hash tables' seed comes from the system's random source, and when that source is
// forbidden or missing, from the next one: the commands that hash still print what they always
// print (the seed never shows in a result).
TEST(RandomSource, ItsAbsenceChangesNothing) {
  if (under_launcher()) GTEST_SKIP() << "a filter on Linux calls says nothing of Windows";
  for (const int error : {ENOSYS, EPERM}) {
    for (const std::string command : {"iceberg", "query", "demo"}) {
      SCOPED_TRACE(command + (error == ENOSYS ? ", no such call" : ", call forbidden"));
      const Outcome outcome =
          Spawn::program({command}).without_getrandom(error).time_limit(10).run();
      ASSERT_NE(outcome.status, 126) << "cannot set up the sandbox";
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, "");
      const std::string golden = command == "demo" ? "demo.out" : command + "_default.out";
      expect_golden(golden, command == "demo" ? settle_timing(outcome.out, golden) : outcome.out);
    }
  }
}

TEST(Terminal, ColourIsOnForATerminalUnlessTurnedOff) {
  struct TerminalCase {
    std::string_view name;
    Env env;
    bool colour;
  };
  const TerminalCase cases[] = {
      {"nothing set", {}, true},
      {"CLICOLOR=0", {{"CLICOLOR", "0"}}, false},
      {"NO_COLOR set", {{"NO_COLOR", ""}}, false},
      {"CLICOLOR=1", {{"CLICOLOR", "1"}}, true},
      {"CLICOLOR_FORCE wins over NO_COLOR", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome =
        Spawn::program({"sheet", "--limit", "1"}).env(c.env).stdout_to(Stdout::Terminal).run();
    EXPECT_EQ(outcome.status, 0);
    const std::string& output = outcome.out;
    EXPECT_NE(output.find("[THE INFINITE DESKTOP SPREADSHEET (RF1)]"), std::string::npos);
    // Only the escape sequence is looked for: a console emulator may redraw the text after it.
    EXPECT_EQ(output.find("\x1b[1;96m") != std::string::npos, c.colour) << output;
    EXPECT_EQ(output.find("\x1b[32m100000000\x1b[0m") != std::string::npos, c.colour);
  }
}

std::string windows_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// A Windows console is shared with the shell that started the program: the program must show
// UTF-8 on whichever stream is a console and leave the console as it found it, code page and
// mode. Wine gives a program started on a terminal such a console; a probe (built with the
// Windows tests, named by BRANNOWAY_E2E_CONSOLE_PROBE) prints the console's state between runs.
TEST(WindowsConsole, IsLeftAsItWasFound) {
  if (!under_launcher()) GTEST_SKIP() << "only the Windows build has a console to change";
  const char* exe = std::getenv("BRANNOWAY_E2E_EXE");
  const char* probe = std::getenv("BRANNOWAY_E2E_CONSOLE_PROBE");
  ASSERT_TRUE(exe != nullptr && probe != nullptr) << "BRANNOWAY_E2E_CONSOLE_PROBE is unset";
  const std::vector<std::pair<std::string, std::string_view>> runs = {
      {"-V", "brannoway-lakehouse 1.0.0"},
      {"frobnicé", "unrecognized subcommand 'frobnicé'"},
      // Standard output redirected, standard error on the console.
      {"demo --x=é > NUL", "unexpected argument '--x=é'"},
      {"sheet -l 1", "\x1b[32m100000000\x1b[0m"},
  };
  // One shell for all runs: each start of cmd under Wine takes seconds.
  std::string script = windows_path(probe);
  for (const auto& [arguments, shown] : runs) {
    script += " & " + windows_path(exe) + " " + arguments + " & " + windows_path(probe);
  }
  const Outcome outcome =
      Spawn::command({std::getenv("BRANNOWAY_E2E_LAUNCHER"), "cmd", "/c", script})
          .env({{"CLICOLOR_FORCE", "1"}})
          .stdout_to(Stdout::Terminal)
          .run();
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  const std::string& output = outcome.out;
  for (const auto& [arguments, shown] : runs) {
    EXPECT_NE(output.find(shown), std::string::npos) << arguments << " shows\n" << output;
  }
  std::vector<std::string> states;
  for (std::size_t at = output.find("[codepage="); at != std::string::npos;
       at = output.find("[codepage=", at + 1)) {
    states.push_back(output.substr(at, output.find(']', at) + 1 - at));
  }
  ASSERT_EQ(states.size(), runs.size() + 1) << output;
  for (const std::string& state : states) EXPECT_EQ(state, states.front()) << output;
}

}  // namespace
