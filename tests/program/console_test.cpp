/*
 * Checks the rule that decides on colour, the quoting of text lists, and the Console writer. The
 * first two are tested as plain functions from input to result. For the writer, a Console is built
 * over a StringSink that collects the bytes in memory, with a flag that turns escape sequences on
 * or off. Each of those tests writes, flushes, lets the Console go out of scope and only then
 * compares the collected text.
 */
#include "console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using brannoway_lakehouse::colour_enabled;
using brannoway_lakehouse::ColourEnvironment;
using brannoway_lakehouse::Console;
using brannoway_lakehouse::format_text_list;
using brannoway_lakehouse::StringSink;
using brannoway_lakehouse::Style;

// The three settings in each row are the force variable, NO_COLOR and CLICOLOR, in that order.
// Force wins with any text but 0, even empty and even when redirected. After that, NO_COLOR turns
// colour off by being present, whatever its text. Only then does the terminal count, unless
// CLICOLOR is 0.
TEST(ColourRule, FollowsForceThenNoColorThenClicolorAndTerminal) {
  struct Case {
    std::string_view name;
    ColourEnvironment env;
    bool terminal;
    bool colour;
  };
  // An absent variable differs from an empty one: an empty force variable turns colour on and an
  // empty NO_COLOR turns it off, while absent ones decide nothing.
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"terminal, nothing set", {unset, unset, unset}, true, true},
      {"redirected, nothing set", {unset, unset, unset}, false, false},
      {"force wins over a redirect", {"1", unset, unset}, false, true},
      {"force wins over NO_COLOR", {"1", "1", unset}, false, true},
      {"force of any other text", {"yes", unset, "0"}, false, true},
      {"force empty is not 0", {"", unset, unset}, false, true},
      {"force 0 is ignored", {"0", unset, unset}, true, true},
      {"force 0 then NO_COLOR", {"0", "1", unset}, true, false},
      {"NO_COLOR empty", {unset, "", unset}, true, false},
      {"NO_COLOR 0", {unset, "0", unset}, true, false},
      {"CLICOLOR 0 on a terminal", {unset, unset, "0"}, true, false},
      {"CLICOLOR 1 on a terminal", {unset, unset, "1"}, true, true},
      {"CLICOLOR 1 redirected", {unset, unset, "1"}, false, false},
      {"CLICOLOR empty on a terminal", {unset, unset, ""}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colour_enabled(c.env, c.terminal), c.colour);
  }
}

TEST(TextListFormat, QuotesEveryElementAndEscapesSpecialCharacters) {
  struct Case {
    std::string_view name;
    std::vector<std::string> texts;
    std::string_view printed;
  };
  const Case cases[] = {
      {"empty list", {}, "[]"},
      {"three texts", {"U101", "U102", "U103"}, R"(["U101", "U102", "U103"])"},
      {"empty text", {""}, R"([""])"},
      {"quote and backslash", {R"(a"b\c)"}, R"(["a\"b\\c"])"},
      {"line feed, carriage return, tab", {"a\nb\rc\td"}, R"(["a\nb\rc\td"])"},
      {"other C0 controls", {std::string("\0\x01\x1f", 3)}, R"(["\u{0}\u{1}\u{1f}"])"},
      {"delete", {"\x7f"}, R"(["\u{7f}"])"},
      {"C1 control next line", {"\xC2\x85"}, R"(["\u{85}"])"},
      {"no-break space is printable", {"\xC2\xA0"}, "[\"\xC2\xA0\"]"},
      {"non-ASCII letters", {"東京", "café"}, R"(["東京", "café"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_text_list(c.texts), c.printed);
  }
}

// Every character up to U+00A0, alone in a text, against a plain statement of the rule: the
// five with a short escape, then the controls (C0, DEL and C1) as \u{hex}, lower-case without
// leading zeros, and everything else as its bytes.
TEST(TextListFormat, EscapesEveryControlCharacterAndNothingElse) {
  // Ends one past the last C1 control, U+009F, so the upper edge of the escaped range is tested
  // from both sides.
  for (char32_t point = 0; point <= 0xA0; ++point) {
    std::string bytes;
    if (point < 0x80) {
      bytes += static_cast<char>(point);
    } else {
      // Builds the two-byte UTF-8 form by hand: for U+0085 the upper bits give C0 | 2 = C2 and the
      // lower six give 80 | 5 = 85.
      bytes += static_cast<char>(0xC0 | (point >> 6));
      bytes += static_cast<char>(0x80 | (point & 0x3F));
    }
    std::string escaped;
    switch (point) {
      case '"':
        escaped = "\\\"";
        break;
      case '\\':
        escaped = "\\\\";
        break;
      case '\n':
        escaped = "\\n";
        break;
      case '\r':
        escaped = "\\r";
        break;
      case '\t':
        escaped = "\\t";
        break;
      default:
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(point));
          escaped = hex;
        } else {
          escaped = bytes;
        }
    }
    // Traces the number, because the character itself may be unprintable.
    SCOPED_TRACE(static_cast<unsigned>(point));
    EXPECT_EQ(format_text_list(std::vector<std::string>{bytes}), "[\"" + escaped + "\"]");
  }
}

TEST(ConsoleOutput, StylesOnlyWhenColourIsOn) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    StringSink sink;
    {
      Console out(sink, colour);
      // A banner and an item end their own line, while styled adds no newline, so the pieces after
      // the second item run together as ===wygbmc.
      out.banner(Style::BoldBrightCyan, "📊 [TITLE]");
      out.item("Capacity: ", Style::Green, "100", " Rows");
      out.item("Plain: ", "7", " ms");
      out.styled(Style::BrightYellow, "===");
      out.styled(Style::White, "w");
      out.styled(Style::BoldBrightYellow, "y");
      out.styled(Style::BoldBrightGreen, "g");
      out.styled(Style::BoldBrightBlue, "b");
      out.styled(Style::BoldBrightMagenta, "m");
      out.styled(Style::Cyan, "c");
      out.flush();
    }
    // With colour on, each styled piece is closed by a reset at once, which keeps the label and
    // the unit around a value plain.
    EXPECT_EQ(sink.text,
              colour ? "\x1b[1;96m📊 [TITLE]\x1b[0m\n  - Capacity: \x1b[32m100\x1b[0m Rows\n"
                       "  - Plain: 7 ms\n\x1b[93m===\x1b[0m\x1b[37mw\x1b[0m\x1b[1;93my\x1b[0m"
                       "\x1b[1;92mg\x1b[0m\x1b[1;94mb\x1b[0m\x1b[1;95mm\x1b[0m\x1b[36mc\x1b[0m"
                     : "📊 [TITLE]\n  - Capacity: 100 Rows\n  - Plain: 7 ms\n===wygbmc");
  }
}

// Width is counted in code points: 東京 is six bytes but two characters, so a field of 4 adds two
// spaces, where counting bytes would add none.
TEST(ConsoleOutput, PadsByCodePointsAndNeverCuts) {
  StringSink sink;
  {
    Console out(sink, false);
    out.padded("ab", 4);
    out.write('|');
    out.padded("東京", 4);
    out.write('|');
    out.padded("longer than the field", 4);
    out.write('|');
    out.flush();
  }
  EXPECT_EQ(sink.text, "ab  |東京  |longer than the field|");
}

TEST(ConsoleOutput, LargeOutputArrivesWholeAndInOrder) {
  StringSink sink;
  std::string expected;
  {
    Console out(sink, false);
    // Makes 1,988,890 bytes in writes of at most seven, so a piece lost or repeated between writes
    // shows in the final comparison.
    for (int i = 0; i < 300'000; ++i) {
      const std::string line = std::to_string(i) + "\n";
      out.write(line);
      expected += line;
    }
    // Pieces larger than the buffer pass straight through, in order.
    const std::string large(Console::CAPACITY + 3, 'x');
    out.write(large);
    expected += large;
    // One more small write after the large one shows that buffered output still follows what was
    // passed through.
    out.write('!');
    expected += '!';
    out.flush();
  }
  EXPECT_EQ(sink.text, expected);
}

}  // namespace
