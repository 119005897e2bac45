/*
 * Builds styled, buffered report output and quotes text for lists. Styled text, banners and items
 * all come down to plain writes into one buffer, which goes to the sink when it runs out of room
 * or on a flush. A sink failure surfaces as OutputFailed from whichever call happened to empty the
 * buffer, not necessarily the one that wrote the bytes. Quoting is separate and only appends to
 * the caller's string.
 */
#include "console.hpp"

#include <array>

#include "data_etl_engine/text.hpp"

namespace brannoway_lakehouse {
namespace {

namespace text = data_etl_engine;

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view BULLET = "  - ";

std::string_view sgr_parameters(Style style) noexcept {
  switch (style) {
    case Style::BoldBrightYellow:
      return "1;93";
    case Style::BoldBrightGreen:
      return "1;92";
    case Style::BoldBrightCyan:
      return "1;96";
    case Style::BoldBrightBlue:
      return "1;94";
    case Style::BoldBrightMagenta:
      return "1;95";
    case Style::BrightYellow:
      return "93";
    case Style::White:
      return "37";
    case Style::Green:
      return "32";
    case Style::Cyan:
      return "36";
  }
  return "0";
}

bool is_control(std::uint32_t code_point) noexcept {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

bool colour_enabled(const ColourEnvironment& env, bool stdout_is_terminal) noexcept {
  // Checked first, so it wins over the other two variables and works without a terminal. Even an
  // empty value forces colour; only "0" does not.
  if (env.clicolor_force && *env.clicolor_force != "0") return true;
  // Presence alone counts, whatever the value.
  if (env.no_color) return false;
  if (env.clicolor && *env.clicolor == "0") return false;
  return stdout_is_terminal;
}

Console::Console(OutputSink& sink, bool colour)
    : sink_(sink), colour_(colour), buffer_(new char[CAPACITY]) {}

void Console::styled(Style style, std::string_view text) {
  if (colour_) {
    write("\x1b[");
    write(sgr_parameters(style));
    write('m');
    write(text);
    write(RESET);
  } else {
    write(text);
  }
}

void Console::banner(Style style, std::string_view text) {
  styled(style, text);
  write('\n');
}

void Console::item(std::string_view label, std::string_view value, std::string_view suffix) {
  write(BULLET);
  write(label);
  write(value);
  write(suffix);
  write('\n');
}

void Console::item(std::string_view label, Style style, std::string_view value,
                   std::string_view suffix) {
  write(BULLET);
  write(label);
  styled(style, value);
  write(suffix);
  write('\n');
}

void Console::padded(std::string_view value, std::size_t width) {
  write(value);
  for (std::size_t spaces = text::padding_to(value, width); spaces != 0; --spaces) write(' ');
}

void Console::flush() {
  if (used_ != 0) spill();
}

void Console::spill() {
  const std::size_t used = used_;
  // Reset before the sink is called, so that bytes whose write failed are not sent again by a
  // later flush.
  used_ = 0;
  if (auto failure = sink_.write({buffer_.get(), used})) throw OutputFailed(std::move(*failure));
}

void Console::write_through(std::string_view text) {
  // What is already buffered must go first to keep the output in order. The buffer is then empty,
  // so a text below CAPACITY fits and the nested write cannot come back here.
  spill();
  if (text.size() < CAPACITY) {
    write(text);
  } else if (auto failure = sink_.write(text)) {
    throw OutputFailed(std::move(*failure));
  }
}

void append_quoted(std::string& out, std::string_view value) {
  static constexpr std::string_view HEX = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    const auto byte = static_cast<std::uint8_t>(value[i]);
    // C1 controls (U+0080..U+009F) are the two bytes C2 80..C2 9F.
    std::uint32_t code_point = byte;
    std::size_t width = 1;
    if (byte == 0xC2 && i + 1 < value.size()) {
      const auto next = static_cast<std::uint8_t>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code_point = next;
        width = 2;
      }
    }
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // A lone byte from 0x80 to 0x9F is no control here but part of a longer character: "é" is
        // C3 89, and its 89 must be copied unchanged.
        if (is_control(code_point) && (width == 2 || code_point < 0x80)) {
          out += "\\u{";
          if (code_point >= 0x10) out += HEX[code_point >> 4];
          out += HEX[code_point & 0xFU];
          out += '}';
        } else {
          out.append(value.substr(i, width));
        }
    }
    i += width;
  }
  out += '"';
}

}  // namespace brannoway_lakehouse
