/*
 * Checks how argument lists turn into a parsed command or an early exit, and how decimal text
 * turns into an unsigned number. The command-line tests go through the local parse helper, which
 * hands a list to parse_command_line and returns a variant: a Cli with an optional subcommand and
 * its values, or a ParseExit with a status and the text for each output stream. One table expects
 * the first alternative; the tests of help, version, errors and tips expect the second. The tests
 * share no state, so a table row can be added or moved without touching the others.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using brannoway_lakehouse::Cli;
using brannoway_lakehouse::Commands;
using brannoway_lakehouse::parse_command_line;
using brannoway_lakehouse::parse_unsigned;
using brannoway_lakehouse::ParseExit;
namespace commands = brannoway_lakehouse::commands;

// The limit lies on the value, not on the number of digits: 00018446744073709551615 has
// twenty-three characters and still fits, while 18446744073709551616 is one past UINT64_MAX and
// must be refused rather than wrap to 0. A sign is accepted only as a single leading plus with
// digits after it, so even -0 is refused.
TEST(UnsignedValue, AcceptsOnlyAnOptionalPlusAndDigits) {
  struct Case {
    std::string_view text;
    // Holds nullopt when the text must be refused, which keeps a refusal apart from a parsed zero.
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"20", 20},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"00018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"++5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.0", std::nullopt},
      {"١٢", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares two optionals, so returning 0 for the empty text would fail here instead of passing
    // as a harmless default.
    EXPECT_EQ(parse_unsigned(c.text), c.value);
  }
}

// Takes the list by value so that a test can write a braced list at the call. The elements are
// views, so the text behind them has to outlive the parse; the string literals used here do.
std::variant<Cli, ParseExit> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

// An option left out keeps its default while the others change: sheet -l 3 gives offset 0 and
// limit 3. An empty value counts as given, so crack --path= yields an empty path and not
// sample.csv.
TEST(CommandLine, ParsesEachSubcommandWithItsDefaultsAndValues) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> args;
    // Holds nullopt when the line names no subcommand. That is still a successful parse, distinct
    // from naming demo.
    std::optional<Commands> command;
  };
  // The equals form splits at the first equals sign only: --path==x leaves =x as the value. In the
  // two-argument form the next argument is consumed before it is looked at, which is why ndjson
  // --key -- -- gives the key "--" and leaves the second "--" to end the options.
  const Case cases[] = {
      {"no subcommand", {}, std::nullopt},
      {"demo", {"demo"}, commands::Demo{}},
      {"crack default", {"crack"}, commands::Crack{"sample.csv"}},
      {"crack long",
       {"crack", "--path", "/no/such/file.csv"},
       commands::Crack{"/no/such/file.csv"}},
      {"crack empty path", {"crack", "-p", ""}, commands::Crack{""}},
      {"crack equals form", {"crack", "--path=ünïcode.csv"}, commands::Crack{"ünïcode.csv"}},
      {"crack empty equals form", {"crack", "--path="}, commands::Crack{""}},
      {"crack equals sign in the value", {"crack", "--path==x"}, commands::Crack{"=x"}},
      {"sheet defaults", {"sheet"}, commands::Sheet{0, 20}},
      {"sheet short", {"sheet", "-o", "+5", "-l", "0"}, commands::Sheet{5, 0}},
      {"sheet largest",
       {"sheet", "--offset", "18446744073709551615"},
       commands::Sheet{UINT64_MAX, 20}},
      {"query default", {"query"}, commands::Query{"region"}},
      {"query column", {"query", "-g", "amount"}, commands::Query{"amount"}},
      {"query empty equals form", {"query", "--group-by="}, commands::Query{""}},
      {"iceberg", {"iceberg"}, commands::Iceberg{}},
      {"ndjson default", {"ndjson"}, commands::Ndjson{"user_id"}},
      {"ndjson key", {"ndjson", "--key", "amount"}, commands::Ndjson{"amount"}},
      {"ndjson empty equals form", {"ndjson", "--key="}, commands::Ndjson{""}},
      {"ticks", {"ticks"}, commands::Ticks{}},
      {"mcp", {"mcp"}, commands::Mcp{}},
      // "--" ends the options: alone, wherever it stands, it adds nothing.
      {"options end alone", {"--"}, std::nullopt},
      {"options end after a subcommand", {"sheet", "--"}, commands::Sheet{0, 20}},
      {"options end after an option", {"sheet", "-l", "3", "--"}, commands::Sheet{0, 3}},
      {"options end after an empty value", {"crack", "--path=", "--"}, commands::Crack{""}},
      {"\"--\" as an option's value", {"crack", "-p", "--"}, commands::Crack{"--"}},
      {"\"--\" as a value, then the end", {"ndjson", "--key", "--", "--"}, commands::Ndjson{"--"}},
      // The argument after an option that takes a value is that value, whatever it looks like.
      {"an empty equals form as a value", {"ndjson", "-k", "--key="}, commands::Ndjson{"--key="}},
      {"an equals form as a value", {"crack", "-p", "--path=x"}, commands::Crack{"--path=x"}},
      {"an option as a value", {"ndjson", "--key", "-k"}, commands::Ndjson{"-k"}},
      {"an empty equals form as a group",
       {"query", "-g", "--group-by="},
       commands::Query{"--group-by="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.args);
    // Has to stop the test on failure, because the std::get<Cli> below throws when the variant
    // holds the other type. The message is evaluated only on failure, when the variant holds a
    // ParseExit to read the error from.
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).err;
    // Compares the whole Cli, so a wrong subcommand type fails as surely as a wrong value. Two
    // subcommands that hold the same text, such as Query and Ndjson, are therefore not
    // interchangeable.
    EXPECT_EQ(std::get<Cli>(parsed), Cli{c.command});
  }
}

// Status 0 goes with text for standard output alone, and status 2 with text for standard error
// alone. Asking for help or the version is thus a success, though no command results from it.
TEST(CommandLine, EndsWithHelpVersionOrUsageError) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> args;
    int status;
    std::string_view out_starts_with;
    // An empty prefix matches any text and proves nothing alone; the checks of empty() in the loop
    // are what require the unused stream to stay empty.
    std::string_view err_starts_with;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Brannoway Data Lakehouse", ""},
      {"short help", {"-h"}, 0, "Brannoway Data Lakehouse", ""},
      {"help subcommand", {"help"}, 0, "Brannoway Data Lakehouse", ""},
      {"help of sheet", {"help", "sheet"}, 0, "View a slice", ""},
      {"sheet help", {"sheet", "-h"}, 0, "View a slice", ""},
      {"version", {"--version"}, 0, "brannoway-lakehouse 1.0.0\n", ""},
      {"short version", {"-V"}, 0, "brannoway-lakehouse 1.0.0\n", ""},
      {"version on a subcommand", {"sheet", "--version"}, 2, "", "error: "},
      {"unknown subcommand", {"frobnicate"}, 2, "", "error: "},
      {"help of an unknown subcommand", {"help", "frobnicate"}, 2, "", "error: "},
      {"help of the empty name", {"help", ""}, 2, "", "error: unrecognized subcommand ''\n"},
      {"an empty equals form as a repeated option",
       {"ndjson", "--key=", "--key=x"},
       2,
       "",
       "error: "},
      {"unknown option", {"sheet", "--width", "3"}, 2, "", "error: "},
      {"missing value", {"crack", "--path"}, 2, "", "error: "},
      {"extra argument", {"ticks", "now"}, 2, "", "error: "},
      {"two subcommands", {"ticks", "mcp"}, 2, "", "error: "},
      {"negative", {"sheet", "--offset", "-5"}, 2, "", "error: "},
      {"exponent", {"sheet", "--offset", "1e3"}, 2, "", "error: "},
      {"hexadecimal", {"sheet", "--limit", "0x10"}, 2, "", "error: "},
      {"leading space", {"sheet", "--limit", " 5"}, 2, "", "error: "},
      {"empty number", {"sheet", "--limit", ""}, 2, "", "error: "},
      {"empty number, equals form", {"sheet", "--offset="}, 2, "", "error: "},
      {"empty value after the options end", {"crack", "--", "--path="}, 2, "", "error: "},
      {"subcommand after the options end", {"--", "sheet"}, 2, "", "error: "},
      {"argument after the options end", {"sheet", "--", "x"}, 2, "", "error: "},
      {"second options end", {"--", "--"}, 2, "", "error: "},
      {"help topic after the options end", {"help", "--", "sheet"}, 2, "", "error: "},
      {"too large", {"sheet", "--limit", "18446744073709551616"}, 2, "", "error: "},
      {"option of another subcommand", {"sheet", "--key", "x"}, 2, "", "error: "},
      {"invalid UTF-8", {"crack", "--path", "\xff"}, 2, "", "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const ParseExit& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, c.status);
    // substr clips at the end of the text, so output shorter than the prefix shows up as a
    // mismatch and does not throw.
    EXPECT_EQ(exit.out.substr(0, c.out_starts_with.size()), c.out_starts_with);
    EXPECT_EQ(exit.err.substr(0, c.err_starts_with.size()), c.err_starts_with);
    // Ties the streams to the status: standard output is empty exactly when the status is not 0,
    // and the next line demands the reverse of standard error.
    EXPECT_EQ(exit.out.empty(), c.status != 0);
    EXPECT_EQ(exit.err.empty(), c.status == 0);
    if (c.status == 2) {
      // The newline in the search text requires the usage to start a line of its own below the
      // error message, never to be the first line.
      EXPECT_NE(exit.err.find("\nUsage: brannoway-lakehouse"), std::string::npos) << exit.err;
      EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
    }
  }
}

// What comes after "--" is named as the extra argument it is, never as a subcommand.
TEST(CommandLine, NamesTheFirstArgumentAfterTheOptionsEnd) {
  // Here the whole first line is compared, not a prefix, so the quoted argument must be the exact
  // one and nothing may follow it.
  struct Case {
    std::vector<std::string_view> args;
    std::string_view first_line;
  };
  // In the second row the first "--" is the value of -p, the second ends the options, and x is the
  // extra argument. The fourth row has two arguments out of place, --ofset and x, and the earlier
  // one is named.
  const Case cases[] = {
      {{"--", "sheet"}, "error: unexpected argument 'sheet'"},
      {{"crack", "-p", "--", "--", "x"}, "error: unexpected argument 'x'"},
      {{"crack", "--", "--path="}, "error: unexpected argument '--path='"},
      {{"sheet", "--ofset", "1", "--", "x"}, "error: unexpected argument '--ofset'"},
      {{"ndjson", "--kee="}, "error: unexpected argument '--kee='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    // std::get throws if the parse succeeded, which fails the test without a separate assertion.
    const std::string err = std::get<ParseExit>(parse(c.args)).err;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
  }
}

// One line after the error names the one name the user surely meant, and only when exactly
// one is near: one edit from a name of up to four characters, two from a longer one (a swap of
// neighbours is one edit), or a prefix of three or more characters that starts only one name.
TEST(CommandLine, NamesTheOneNearMatchOfATypo) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view tip;  // empty: no tip
  };
  // Swapping two letters turns qeury into query, and two replacements turn cheat into sheet. The
  // name ice is four letters short of iceberg, so only the prefix rule can find it. In --ofset=5
  // the value after the equals sign takes no part in the comparison.
  const Case cases[] = {
      {{"crak"}, "a similar subcommand exists: 'crack'"},
      {{"qeury"}, "a similar subcommand exists: 'query'"},
      {{"ndjsno", "-k", "x"}, "a similar subcommand exists: 'ndjson'"},
      {{"cheat"}, "a similar subcommand exists: 'sheet'"},
      {{"hlep"}, "a similar subcommand exists: 'help'"},
      {{"mpc"}, "a similar subcommand exists: 'mcp'"},
      {{"ice"}, "a similar subcommand exists: 'iceberg'"},
      {{"help", "crak"}, "a similar subcommand exists: 'crack'"},
      {{"sheet", "--ofset", "5"}, "a similar argument exists: '--offset'"},
      {{"sheet", "--ofset=5"}, "a similar argument exists: '--offset'"},
      {{"sheet", "--lim", "5"}, "a similar argument exists: '--limit'"},
      {{"ndjson", "--kye", "a"}, "a similar argument exists: '--key'"},
      {{"crack", "--hlep"}, "a similar argument exists: '--help'"},
      {{"--verison"}, "a similar argument exists: '--version'"},
      {{"tracks"}, ""},  // two edits from both crack and ticks
      {{"mcpp", "x"}, "a similar subcommand exists: 'mcp'"},
      {{"m"}, ""},   // a prefix shorter than three characters
      {{"ic"}, ""},  // two characters: still too short a prefix
      {{"hepl"}, "a similar subcommand exists: 'help'"},    // four characters, one swap
      {{"hxlx"}, ""},                                       // four characters, two edits
      {{"shxxt"}, "a similar subcommand exists: 'sheet'"},  // five characters, two edits
      {{"sxxxt"}, ""},                                      // five characters, three edits
      {{"demonstrate"}, ""},  // the name is a prefix of it, not it of the name
      {{"frobnicate"}, ""},
      {{"sheet", "--width", "3"}, ""},
      {{"sheet", "-x"}, ""},  // short options are one character: no guess
      {{"sheet", "--", "offset"}, ""},
  };
  for (const Case& c : cases) {
    // Labels a row by its last argument, so each row needs at least one: back() on an empty vector
    // is undefined.
    SCOPED_TRACE(c.args.back());
    const auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const ParseExit& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    // Position of the first character after the error line, where either the tip or the blank line
    // before the usage has to begin.
    const std::size_t second = exit.err.find('\n') + 1;
    // Both forms run on to "Usage: ", so the check also proves that no second tip stands in
    // between, and that a row without a tip has nothing but a blank line there.
    const std::string expected_rest =
        c.tip.empty() ? "\nUsage: " : "  tip: " + std::string(c.tip) + "\n\nUsage: ";
    EXPECT_EQ(exit.err.substr(second, expected_rest.size()), expected_rest) << exit.err;
  }
}

// Order is proved by starting each search where the previous name was found: a name that occurs
// only earlier in the text is not found and fails.
TEST(CommandLine, HelpShowsValueNamesAndDefaultsInOrder) {
  const auto top = std::get<ParseExit>(parse({"--help"})).out;
  std::size_t at = 0;
  for (std::string_view name : {"demo", "crack", "sheet", "query", "iceberg", "ndjson", "ticks",
                                "mcp", "help", "-V,--version"}) {
    SCOPED_TRACE(name);
    if (name == "-V,--version") at = 0;  // options come before the subcommands
    const auto found = top.find(name, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  const auto sheet = std::get<ParseExit>(parse({"help", "sheet"})).out;
  // The short form, long form and value name are matched as one piece of text, so a change in
  // their spacing or order fails too.
  EXPECT_NE(sheet.find("-o,--offset OFFSET"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("[default: 0]"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("-l,--limit LIMIT"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("[default: 20]"), std::string::npos) << sheet;
  // The help of a subcommand must not offer --version, in line with the usage error that sheet
  // --version gives.
  EXPECT_EQ(sheet.find("--version"), std::string::npos) << sheet;
  // The first row spells out std::pair because the list's element type is deduced from it; the
  // bare braces after it convert to that type.
  for (auto [subcommand, option] : {std::pair{"crack", "-p,--path PATH"},
                                    {"query", "-g,--group-by GROUP_BY"},
                                    {"ndjson", "-k,--key KEY"}}) {
    const auto help = std::get<ParseExit>(parse({subcommand, "--help"})).out;
    EXPECT_NE(help.find(option), std::string::npos) << help;
  }
}

}  // namespace
