// Console output shared by every runner: styles as ANSI SGR sequences, the colour rule, the
// number and list formats, banners and report lines. Output is collected in a large buffer and
// handed to the sink in big writes, so a report of millions of lines costs no flush per line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace brannoway_lakehouse {

enum class Style {
  BoldBrightYellow,
  BoldBrightGreen,
  BoldBrightCyan,
  BoldBrightBlue,
  BoldBrightMagenta,
  BrightYellow,
  White,
  Green,
  Cyan,
};

// The three colour variables as the process sees them; a variable that is unset, or whose
// value is not valid Unicode, is absent.
struct ColourEnvironment {
  std::optional<std::string> clicolor_force;
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
};

// Decides once per run whether styled text carries escape sequences.
bool colour_enabled(const ColourEnvironment& env, bool stdout_is_terminal) noexcept;

class Console {
 public:
  Console(std::ostream& sink, bool colour);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  bool colour() const noexcept { return colour_; }

  // Inline: the spreadsheet writes a handful of small pieces per row, millions of times.
  void write(std::string_view text) {
    buffer_ += text;
    spill_if_full();
  }
  void write(char c) {
    buffer_ += c;
    spill_if_full();
  }
  // Writes `text` wrapped in the style's escape sequences when colour is on, bare otherwise.
  void styled(Style style, std::string_view text);
  // A styled text followed by a line feed.
  void banner(Style style, std::string_view text);
  // `label`, then `value` (styled when a style is given), then `suffix` and a line feed.
  void report_line(std::string_view label, std::string_view value,
                   std::optional<Style> style = std::nullopt, std::string_view suffix = {});
  // Writes `text` left-aligned in a field of `width` code points; a longer text is not cut.
  void padded(std::string_view text, std::size_t width);
  void flush();

 private:
  void spill_if_full() {
    if (buffer_.size() >= SPILL_AT) spill();
  }
  void spill();

  static constexpr std::size_t SPILL_AT = std::size_t{1} << 20;

  std::ostream& sink_;
  bool colour_;
  std::string buffer_;
};

std::string format_uint(std::uint64_t value);

// The list-of-texts format: ["a", "b"], each element quoted with backslash escapes.
void append_quoted(std::string& out, std::string_view text);
template <typename Texts>
std::string format_text_list(const Texts& texts) {
  std::string out = "[";
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, std::string_view(text));
  }
  out += ']';
  return out;
}

}  // namespace brannoway_lakehouse
