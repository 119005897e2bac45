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
    help_topic_option =
        help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")
            ->type_name("");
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
  CLI::Option* help_topic_option = nullptr;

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

// A usage error in the conventional form: the message, a tip naming what the user surely meant
// when there is one, the usage line of the command concerned and a hint, all on standard error,
// with exit status 2.
ParseExit usage_error(const CLI::App& command, std::string message, const std::string& tip = {}) {
  if (!message.empty() && message.front() >= 'A' && message.front() <= 'Z') {
    message.front() = static_cast<char>(message.front() - 'A' + 'a');
  }
  std::string name(PROGRAM_NAME);
  if (command.get_parent() != nullptr) name += " " + command.get_name();
  std::string usage = HelpFormatter().make_usage(&command, name);
  while (!usage.empty() && usage.front() == '\n') usage.erase(0, 1);
  std::string text = "error: " + message + "\n";
  if (!tip.empty()) text += "  tip: " + tip + "\n";
  return ParseExit{2, {}, text + "\n" + usage + "\nFor more information, try '--help'.\n"};
}

// Edits between two names, a swap of neighbours counting as one, in code points.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The text (valid UTF-8) one element per code point: its bytes packed into one number, which
// tells code points apart as well as their values do.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (const char byte : text) {
    const auto bits = static_cast<unsigned char>(byte);
    if ((bits & 0xC0U) == 0x80U && !out.empty()) {
      out.back() = static_cast<char32_t>(out.back() << 8U | bits);
    } else {
      out.push_back(bits);
    }
  }
  return out;
}

// The one name near `typed`: at most one edit away from a name of up to four characters, two
// from a longer one, or a prefix of at least three characters that begins it. Nothing when no
// name or more than one is near, since a guess between two would mislead.
std::optional<std::string> near_name(std::string_view typed, std::span<const std::string> names) {
  // Arguments are short; a long one is no typo of a name, and its table would be large.
  constexpr std::size_t LONGEST = 64;
  if (typed.size() > LONGEST) return std::nullopt;
  const std::u32string wanted = code_points(typed);
  std::optional<std::string> found;
  for (const std::string& name : names) {
    const std::u32string candidate = code_points(name);
    const bool prefix =
        wanted.size() >= 3 && candidate.size() > wanted.size() && candidate.starts_with(wanted);
    const std::size_t allowed = candidate.size() <= 4 ? 1 : 2;
    if (candidate == wanted || (!prefix && edit_distance(wanted, candidate) > allowed)) continue;
    if (found) return std::nullopt;
    found = name;
  }
  return found;
}

std::string near_subcommand(const CLI::App& app, std::string_view typed) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  const auto near = near_name(typed, names);
  return near ? "a similar subcommand exists: '" + *near + "'" : std::string();
}

// `typed` starts with "--"; a value joined to it with "=" is not part of the name.
std::string near_long_option(const CLI::App& command, std::string_view typed) {
  typed.remove_prefix(2);
  typed = typed.substr(0, typed.find('='));
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back(name);
  }
  const auto near = near_name(typed, names);
  return near ? "a similar argument exists: '--" + *near + "'" : std::string();
}

ParseExit help_exit(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return ParseExit{0, text + "\n", {}};
}

// The options that take a value, as typed in their separate form: "-p", "--path".
std::vector<std::string> value_options(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_type_size() == 0) continue;
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  return names;
}

// Whether each argument is the value of an option given before it in its separate form: then
// it is that value whatever it looks like ("--key=", "--", "-k").
std::vector<bool> values_among(const std::vector<std::string>& value_options,
                               std::span<const std::string_view> args) {
  std::vector<bool> values(args.size());
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (!values[i] &&
        std::find(value_options.begin(), value_options.end(), args[i]) != value_options.end()) {
      values[i + 1] = true;
    }
  }
  return values;
}

// CLI11 takes "--path=" for an option without its value, while "--path ''" gives the empty
// text. Every form means the same, so "--name=" standing as an option that takes a value is
// handed on as "--name" and an empty value; anything else goes on as typed, so that a message
// about it quotes what was typed.
std::vector<std::string> split_empty_values(const std::vector<std::string>& value_options,
                                            std::span<const std::string_view> args,
                                            const std::vector<bool>& values) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!values[i] && arg.starts_with("--") && arg.ends_with('=') &&
        std::find(value_options.begin(), value_options.end(), arg.substr(0, arg.size() - 1)) !=
            value_options.end()) {
      out.emplace_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.emplace_back(arg);
    }
  }
  return out;
}

// Where the options end: the first "--" that is not an option's value ("crack -p --" labels
// the report "--"), or the end. CLI11 gives "--" a meaning of its own at each level (at the top
// it even goes on to take a subcommand after it), so it never sees one.
std::size_t options_end(std::span<const std::string_view> args, const std::vector<bool>& values) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!values[i] && args[i] == "--") return i;
  }
  return args.size();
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
  const std::vector<std::string> takes_value = value_options(grammar.app);
  const std::vector<bool> values = values_among(takes_value, args);
  const std::size_t end = options_end(args, values);
  // CLI11 consumes its argument list from the back.
  std::vector<std::string> reversed = split_empty_values(takes_value, args.first(end), values);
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

  const auto selected = grammar.app.get_subcommands();
  CLI::App& command = selected.empty() ? grammar.app : *selected.front();
  if (const std::vector<std::string> extras = grammar.app.remaining(true); !extras.empty()) {
    const std::string& first = extras.front();
    if (selected.empty() && !first.starts_with('-')) {
      return usage_error(command, "unrecognized subcommand '" + first + "'",
                         near_subcommand(grammar.app, first));
    }
    return usage_error(command, "unexpected argument '" + first + "'",
                       first.starts_with("--") ? near_long_option(command, first) : "");
  }
  // A "--" alone adds nothing; whatever follows it is an argument nothing takes.
  if (end + 1 < args.size()) {
    return usage_error(command, "unexpected argument '" + std::string(args[end + 1]) + "'");
  }

  if (grammar.help->parsed()) {
    if (grammar.help_topic_option->count() == 0) {
      // App::help would describe the selected subcommand, which is `help` itself.
      return help_exit(grammar.app.get_formatter()->make_help(
          &grammar.app, std::string(PROGRAM_NAME), CLI::AppFormatMode::Normal));
    }
    CLI::App* topic = nullptr;
    for (CLI::App* named : grammar.app.get_subcommands({})) {
      if (named->get_name() == grammar.help_topic) topic = named;
    }
    // An empty name names no subcommand, as it does standing alone.
    if (grammar.help_topic.empty()) {
      return usage_error(grammar.app, "unrecognized subcommand ''");
    }
    if (topic == nullptr) {
      return usage_error(*grammar.help, "unrecognized subcommand '" + grammar.help_topic + "'",
                         near_subcommand(grammar.app, grammar.help_topic));
    }
    return help_exit(topic->help(std::string(PROGRAM_NAME)));
  }

  return Cli{grammar.parsed_command()};
}

}  // namespace brannoway_lakehouse
