#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {
namespace {

constexpr std::string_view PROGRAM_VERSION = BRANNOWAY_VERSION;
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

// Every command type, one of each, in the order of Commands.
template <typename Variant>
struct EachOf;
template <typename... Command>
struct EachOf<std::variant<Command...>> {
  using type = std::tuple<Command...>;
};

// The grammar as a CLI11 app, built from the command types. Each subcommand fills its own
// instance of its command type, which starts with the type's defaults, so every option is
// bound straight to the member it sets; the subcommand pointers point into `app`.
class Grammar {
 public:
  Grammar() {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version",
                         std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION));
    app.require_subcommand(0, 1);
    // Leftover arguments are reported by parse_command_line, in the order they were given.
    app.allow_extras();
    add_commands(std::make_index_sequence<COUNT>{});
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")->type_name("");
  }
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // The command that was named, with its options as given or by default; none when none was.
  std::optional<Commands> parsed_command() const {
    return parsed_command(std::make_index_sequence<COUNT>{});
  }

  CLI::App app{std::string(DESCRIPTION), std::string(PROGRAM_NAME)};
  CLI::App* help = nullptr;
  std::string help_topic;

 private:
  static constexpr std::size_t COUNT = std::variant_size_v<Commands>;

  // Declares a command's options to CLI11, each bound to its member of `values`.
  template <typename Command>
  struct Declare {
    CLI::App& command;
    Command& values;

    void option(const char* flags, const char* value_name, std::string Command::*member) {
      std::string& text = values.*member;
      command.add_option(flags, text)->type_name(value_name)->default_str(text);
    }
    // Read as text and checked by our own rule, not through a library's number conversion,
    // so that "-5", "1e3" and "0x10" are refused rather than reinterpreted. The check stores
    // the number it reads.
    void option(const char* flags, const char* value_name, std::uint64_t Command::*member) {
      std::uint64_t& number = values.*member;
      command.add_option(flags)
          ->type_name(value_name)
          ->default_str(std::to_string(number))
          ->check(CLI::Validator(
              [&number](std::string& text) -> std::string {
                if (const auto value = parse_unsigned(text)) {
                  number = *value;
                  return {};
                }
                return "invalid value '" + text +
                       "': expected an unsigned integer from 0 to 18446744073709551615";
              },
              "", "UNSIGNED"));
    }
  };

  template <std::size_t... I>
  void add_commands(std::index_sequence<I...>) {
    (add_command<I>(), ...);
  }

  template <std::size_t I>
  void add_command() {
    using Command = std::variant_alternative_t<I, Commands>;
    apps_[I] = app.add_subcommand(std::string(Command::NAME), std::string(Command::ABOUT));
    Declare<Command> declare{*apps_[I], std::get<I>(values_)};
    Command::options(declare);
  }

  template <std::size_t... I>
  std::optional<Commands> parsed_command(std::index_sequence<I...>) const {
    std::optional<Commands> command;
    ((apps_[I]->parsed() ? void(command.emplace(std::in_place_index<I>, std::get<I>(values_)))
                         : void()),
     ...);
    return command;
  }

  std::array<CLI::App*, COUNT> apps_{};
  EachOf<Commands>::type values_;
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
  return data_etl_engine::parse_uint(text);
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

  return Cli{grammar.parsed_command()};
}

}  // namespace brannoway_lakehouse
