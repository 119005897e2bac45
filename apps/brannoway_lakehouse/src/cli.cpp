#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "data_etl_engine/detail/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {
namespace {

constexpr std::string_view DESCRIPTION =
    "Brannoway Data Lakehouse & Infinite Spreadsheet - 10-Crore-Row Analytics & Vectorized "
    "Pushdown SQL";

// Shows an option as its flags and value name, with the default in the description column.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& value_name = option->get_type_name();
    return value_name.empty() ? std::string() : " " + value_name;
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string description = option->get_description();
    const std::string& default_value = option->get_default_str();
    if (!default_value.empty()) {
      if (!description.empty()) description += ' ';
      description += "[default: " + default_value + "]";
    }
    return description;
  }
};

// The grammar as a CLI11 app. The options write into the members declared before `app`, so
// they live as long as it does; the subcommand pointers point into `app`.
struct Grammar {
  std::string path = "sample.csv";
  std::string offset = "0";
  std::string limit = "20";
  std::string group_by = "region";
  std::string key = "user_id";
  std::string help_topic;

  CLI::App app{std::string(DESCRIPTION), std::string(PROGRAM_NAME)};
  CLI::App* demo;
  CLI::App* crack;
  CLI::App* sheet;
  CLI::App* query;
  CLI::App* iceberg;
  CLI::App* ndjson;
  CLI::App* ticks;
  CLI::App* mcp;
  CLI::App* help;

  Grammar() {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version",
                         std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION));
    app.require_subcommand(0, 1);
    // Leftover arguments are reported by parse_command_line, in the order they were given.
    app.allow_extras();
    demo = app.add_subcommand(
        "demo", "Run comprehensive demonstration across all 10 Lakehouse sub-engines");
    crack = app.add_subcommand(
        "crack", "Fast crack a CSV file with SIMD delimiter scan and show throughput");
    text_option(*crack, "-p,--path", path, "PATH");
    sheet = app.add_subcommand("sheet", "View a slice of the 10-crore row infinite spreadsheet");
    unsigned_option(*sheet, "-o,--offset", offset, "OFFSET");
    unsigned_option(*sheet, "-l,--limit", limit, "LIMIT");
    query = app.add_subcommand(
        "query", "Execute vectorized pushdown SQL group-by query and show ASCII chart");
    text_option(*query, "-g,--group-by", group_by, "GROUP_BY");
    iceberg = app.add_subcommand(
        "iceberg", "Inspect Delta Lake & Apache Iceberg commit metadata & time travel");
    ndjson = app.add_subcommand("ndjson", "Stream NDJSON and extract targeted JSON key");
    text_option(*ndjson, "-k,--key", key, "KEY");
    ticks = app.add_subcommand("ticks", "Test time-series tick compression vault");
    mcp = app.add_subcommand("mcp", "Run MCP tool-call interface for AI coding agents");
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")->type_name("");
  }

  static CLI::Option* text_option(CLI::App& command, std::string flags, std::string& value,
                                  std::string value_name) {
    return command.add_option(std::move(flags), value)
        ->type_name(std::move(value_name))
        ->default_str(value);
  }

  // Validated as text, not through a library's number conversion, so that "-5", "1e3" and
  // "0x10" are refused rather than reinterpreted.
  static void unsigned_option(CLI::App& command, std::string flags, std::string& value,
                              std::string value_name) {
    text_option(command, std::move(flags), value, std::move(value_name))
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              if (parse_unsigned(text)) return {};
              return "invalid value '" + text +
                     "': expected an unsigned integer from 0 to 18446744073709551615";
            },
            "", "UNSIGNED"));
  }
};

// A usage error in the conventional form: the message, the usage line of the command
// concerned and a hint, all on standard error, with exit status 2.
ParseExit usage_error(const CLI::App& command, std::string message) {
  if (!message.empty() && message.front() >= 'A' && message.front() <= 'Z') {
    message.front() = static_cast<char>(message.front() - 'A' + 'a');
  }
  std::string name(PROGRAM_NAME);
  if (command.get_parent() != nullptr) name += " " + command.get_name();
  std::string usage = HelpFormatter().make_usage(&command, name);
  while (!usage.empty() && usage.front() == '\n') usage.erase(0, 1);
  return ParseExit{
      2, {}, "error: " + message + "\n\n" + usage + "\nFor more information, try '--help'.\n"};
}

ParseExit help_exit(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return ParseExit{0, text + "\n", {}};
}

// CLI11 takes "--path=" for an option without its value, while "--path ''" gives the empty
// text. Every form means the same, so "--name=" is handed on as "--name" and an empty value.
// Arguments after "--" are not options and stay as they are.
std::vector<std::string_view> split_empty_values(std::span<const std::string_view> args) {
  std::vector<std::string_view> out;
  bool options = true;
  for (const std::string_view arg : args) {
    if (arg == "--") options = false;
    if (options && arg.size() > 3 && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string_view> args) {
  Grammar grammar;
  for (const std::string_view arg : args) {
    if (!data_etl_engine::is_valid_utf8(arg)) {
      return usage_error(grammar.app, "invalid UTF-8 was detected in one or more arguments");
    }
  }
  // CLI11 consumes its argument list from the back.
  std::vector<std::string> reversed;
  reversed.reserve(args.size() + 1);
  for (const std::string_view arg : split_empty_values(args)) reversed.emplace_back(arg);
  std::reverse(reversed.begin(), reversed.end());
  try {
    grammar.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return help_exit(grammar.app.help());
  } catch (const CLI::CallForAllHelp&) {
    return help_exit(grammar.app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{0, std::string(version.what()) + "\n", {}};
  } catch (const CLI::ParseError& error) {
    const auto selected = grammar.app.get_subcommands();
    return usage_error(selected.empty() ? grammar.app : *selected.front(), error.what());
  }

  if (const std::vector<std::string> extras = grammar.app.remaining(true); !extras.empty()) {
    const auto selected = grammar.app.get_subcommands();
    const std::string& first = extras.front();
    if (selected.empty() && !first.starts_with('-')) {
      return usage_error(grammar.app, "unrecognized subcommand '" + first + "'");
    }
    return usage_error(selected.empty() ? grammar.app : *selected.front(),
                       "unexpected argument '" + first + "'");
  }

  if (grammar.help->parsed()) {
    if (grammar.help_topic.empty()) {
      // App::help would describe the selected subcommand, which is `help` itself.
      return help_exit(grammar.app.get_formatter()->make_help(
          &grammar.app, std::string(PROGRAM_NAME), CLI::AppFormatMode::Normal));
    }
    CLI::App* topic = nullptr;
    for (CLI::App* command : grammar.app.get_subcommands({})) {
      if (command->get_name() == grammar.help_topic) topic = command;
    }
    if (topic == nullptr) {
      return usage_error(*grammar.help, "unrecognized subcommand '" + grammar.help_topic + "'");
    }
    return help_exit(topic->help(std::string(PROGRAM_NAME)));
  }

  Cli cli;
  if (grammar.demo->parsed()) cli.command = commands::Demo{};
  if (grammar.crack->parsed()) cli.command = commands::Crack{grammar.path};
  if (grammar.sheet->parsed()) {
    // Both values passed the validator, so they parse.
    cli.command = commands::Sheet{parse_unsigned(grammar.offset).value_or(0),
                                  parse_unsigned(grammar.limit).value_or(0)};
  }
  if (grammar.query->parsed()) cli.command = commands::Query{grammar.group_by};
  if (grammar.iceberg->parsed()) cli.command = commands::Iceberg{};
  if (grammar.ndjson->parsed()) cli.command = commands::Ndjson{grammar.key};
  if (grammar.ticks->parsed()) cli.command = commands::Ticks{};
  if (grammar.mcp->parsed()) cli.command = commands::Mcp{};
  return cli;
}

namespace {

RunResult dispatch(const std::optional<Commands>& command, Console& out) {
  if (!command) return run_demo(out);
  return std::visit(
      [&out](const auto& variant) -> RunResult {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, commands::Demo>) {
          return run_demo(out);
        } else if constexpr (std::is_same_v<T, commands::Crack>) {
          return run_crack(out, variant.path);
        } else if constexpr (std::is_same_v<T, commands::Sheet>) {
          return run_sheet(out, variant.offset, variant.limit);
        } else if constexpr (std::is_same_v<T, commands::Query>) {
          return run_query(out, variant.group_by);
        } else if constexpr (std::is_same_v<T, commands::Iceberg>) {
          return run_iceberg(out);
        } else if constexpr (std::is_same_v<T, commands::Ndjson>) {
          return run_ndjson(out, variant.key);
        } else if constexpr (std::is_same_v<T, commands::Ticks>) {
          return run_ticks(out);
        } else {
          static_assert(std::is_same_v<T, commands::Mcp>);
          return run_mcp(out);
        }
      },
      *command);
}

}  // namespace

int run(std::span<const std::string_view> args, bool colour, OutputSink& out, OutputSink& err) {
  auto parsed = parse_command_line(args);
  Console console(out, colour);
  RunResult result;
  try {
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
      console.write(exit->out);
      console.flush();
      err.write(exit->err);
      return exit->status;
    }
    result = dispatch(std::get<Cli>(parsed).command, console);
    console.flush();  // before any error line
  } catch (const OutputFailed& failed) {
    return output_failure_status(failed.failure(), err);
  }
  return exit_status(result, err);
}

int exit_status(const RunResult& result, OutputSink& err) {
  if (!result) return 0;
  err.write("Error: " + result->message + "\n");
  return 1;
}

int output_failure_status(const WriteFailure& failure, OutputSink& err) {
  if (failure.reader_gone) return 0;
  err.write("Error: cannot write to standard output: " + failure.reason + "\n");
  return 1;
}

}  // namespace brannoway_lakehouse
