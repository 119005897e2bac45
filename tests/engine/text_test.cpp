/*
 * Checks trimming, code-point counting, column alignment, number parsing and number formatting in
 * the library, reached through the namespace alias `text`. Expected results come from two sources:
 * tables of hand-written cases, and independent models run on the same input, namely the
 * white-space model, regular expressions, strtod, strtoll and std::to_chars. The tables pin down
 * chosen edges, while the models judge generated inputs too numerous to list. Loops open a
 * SCOPED_TRACE, so a failure names the case or text that caused it. Each test builds its own data,
 * so the tests can run in any order.
 */
#include "data_etl_engine/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "white_space_model.hpp"

namespace {

namespace text = data_etl_engine;
using data_etl_engine::TextList;
using namespace std::string_view_literals;

TEST(Trim, StripsEveryUnicodeWhiteSpaceCharacterFromBothEnds) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view trimmed;
  };
  // The multi-byte rows sit at the edges of the set: E2 80 80 and E2 80 8A are the first and last
  // of a run of spaces, and E2 80 8B, one past it, must stay. The row ending in E2 80 has the
  // first two bytes of such a space without the third, so nothing may be removed.
  const Case cases[] = {
      {"nothing to trim", "a b", "a b"},
      {"ascii set", "\t\n\v\f\r a \t\n\v\f\r", "a"},
      {"next line and no-break space", "\xC2\x85\xC2\xA0x\xC2\xA0\xC2\x85", "x"},
      {"ogham space mark", "\xE1\x9A\x80x\xE1\x9A\x80", "x"},
      {"en quad and hair space", "\xE2\x80\x80x\xE2\x80\x8A", "x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"narrow no-break and medium math", "\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"all white space", " \xC2\xA0\t", ""},
      {"truncated multi-byte space is kept", "x\xE2\x80", "x\xE2\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::trim(c.input), c.trimmed);
  }
}

// Every byte after each lead of a multi-byte white-space character, at the start, at the end and
// alone, with a plain letter on the other side: a character is white space only whole, and a
// lead cut short, or followed by a byte that makes another character or none, is kept.
TEST(Trim, TakesAMultiByteCharacterOnlyWhenItIsWhiteSpaceWhole) {
  // These five prefixes, each completed by one more byte, cover the model's multi-byte characters.
  // A new character with another prefix would need its lead added here.
  for (const std::string_view lead :
       {"\xC2"sv, "\xE1\x9A"sv, "\xE2\x80"sv, "\xE2\x81"sv, "\xE3\x80"sv}) {
    for (int byte = 0; byte < 256; ++byte) {
      // The byte may be zero, so the text has to stay a std::string with its own length; a C
      // string would end there.
      const std::string character = std::string(lead) + static_cast<char>(byte);
      // In the last form the character is exposed only after the outer spaces go, so trimming has
      // to carry on after its first match. The byte can also be white space by itself: for C2
      // followed by 20, "xyz" plus that pair must lose the space and keep C2.
      for (const std::string& text :
           {character + "xyz", "xyz" + character, character, " " + character + " "}) {
        SCOPED_TRACE(testing::Message() << "byte " << byte << " after lead of " << lead.size()
                                        << " bytes, in a text of " << text.size());
        // The loop variable `text` does not hide the namespace alias here, because a name before
        // `::` is looked up among namespaces and types, not variables.
        ASSERT_EQ(text::trim(text), white_space_model::trim(text));
      }
    }
  }
  EXPECT_EQ(text::trim("\xE2\x80xyz"), "\xE2\x80xyz");
  EXPECT_EQ(text::trim("\xE3\x80\x80"), "");
}

// Each end on its own: every white-space character before, after and around a letter, a cut one
// and one that is no white space, against the model's ends.
TEST(Trim, StripsOneEndOnlyWithTrimStartAndTrimEnd) {
  std::vector<std::string> texts = {"", "x", "x y", "\xE2\x80", "\xE2\x80\x8Bx\xE2\x80\x8B"};
  // The model has 25 characters, so the ordered pairs give 1250 texts, and the three forms after
  // the inner loop add 75. Texts made of white space alone must come out empty from either end.
  for (const std::string& space : white_space_model::characters()) {
    for (const std::string& other : white_space_model::characters()) {
      texts.push_back(space + "x" + other);
      texts.push_back(space + other);
    }
    texts.push_back(std::string("x").append(space));
    texts.push_back(space + "x");
    // The cut lead stands right against a whole character on both sides. Matching must neither
    // join E2 80 to the bytes that follow it nor take it along with the character being removed.
    texts.push_back(space + "\xE2\x80" + space);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(text::trim_start(text), white_space_model::trim_start(text));
    EXPECT_EQ(text::trim_end(text), white_space_model::trim_end(text));
  }
}

TEST(CodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(text::count_code_points(""), 0U);
  EXPECT_EQ(text::count_code_points("SETTLED"), 7U);
  EXPECT_EQ(text::count_code_points("█"), 1U);
  // Six bytes, four of them the emoji, count as three. These literals rely on the compiler
  // encoding them as UTF-8.
  EXPECT_EQ(text::count_code_points("📊 x"), 3U);
  EXPECT_EQ(text::count_code_points("東京"), 2U);
}

// Widths count code points, not bytes: padding, and text aligned either way after what `out`
// holds already.
TEST(Align, PadsToAWidthOfCodePoints) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t width;
    std::string_view left;
    std::string_view right;
  };
  const Case cases[] = {
      {"shorter", "ab", 4, "ab  ", "  ab"},
      {"exactly as wide", "abcd", 4, "abcd", "abcd"},
      {"wider, written whole", "abcdef", 4, "abcdef", "abcdef"},
      {"several bytes a character", "\xE6\x9D\xB1\xE4\xBA\xAC", 4, "\xE6\x9D\xB1\xE4\xBA\xAC  ",
       "  \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"empty", "", 2, "  ", "  "},
      {"no width", "a", 0, "a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Padding is made of one-byte spaces, so the difference in bytes equals the missing code
    // points: for the two three-byte characters at width 4 it is 8 - 6 = 2. For a text wider than
    // the column it must be 0 and not wrap round below zero.
    EXPECT_EQ(text::padding_to(c.text, c.width), c.left.size() - c.text.size());
    // The leading bar shows that the call appends: it must survive, and it must not count towards
    // the width.
    std::string left = "|";
    text::append_left_aligned(left, c.text, c.width);
    EXPECT_EQ(std::string_view(left).substr(1), c.left);
    EXPECT_EQ(left.front(), '|');
    std::string right = "|";
    text::append_right_aligned(right, c.text, c.width);
    EXPECT_EQ(std::string_view(right).substr(1), c.right);
    EXPECT_EQ(right.front(), '|');
  }
}

// The appending forms write after what `out` holds, as the formatting ones write alone.
TEST(Numbers, AppendAfterWhatIsThere) {
  for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1'000'000},
                                    std::numeric_limits<std::uint64_t>::max()}) {
    std::string out = "n=";
    text::append_uint(out, value);
    EXPECT_EQ(std::string_view(out).substr(2), std::to_string(value));
    EXPECT_EQ(out.substr(0, 2), "n=");
    EXPECT_EQ(text::format_uint(value), std::to_string(value));
  }
  std::string out = "x=";
  text::append_fixed(out, 2.5, 2);
  EXPECT_EQ(out, "x=2.50");
  // The second call continues the same string, so the separator-free result shows that nothing is
  // added between numbers. -0.125 is an exact tie and goes to the even digit, -0.12.
  text::append_fixed(out, -0.125, 2);
  EXPECT_EQ(out, "x=2.50-0.12");
}

TEST(Numbers, ReadsTheTextsOfTypedColumns) {
  struct IntCase {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // A value outside the 64-bit range gives no result instead of being clamped, as the rows one
  // past each limit show. One leading sign is accepted, plus included, but it needs a digit after
  // it.
  const IntCase ints[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // an Arabic-Indic five
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::parse_int64(c.text), c.value);
  }
  struct FloatCase {
    std::string_view text;
    std::optional<double> value;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Unlike integers, floats out of range still parse: too large becomes a signed infinity and too
  // small a signed zero. 2e-324 is less than half the smallest subnormal, about 4.9e-324, so it
  // rounds to 0. The words for infinity and NaN are refused, although strtod would take them.
  const FloatCase floats[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+1.5", 1.5},
      {"5e-3", 0.005},
      {"1E+5", 1e5},
      {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e309", inf},
      {"-1e309", -inf},
      {"1e999999999999999999999", inf},
      {"0.000e999999", 0.0},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0.0},
      {"-1e-400", -0.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"5e", std::nullopt},
      {"5e+", std::nullopt},
      {"5.5.5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"-inf", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.text);
    const std::optional<double> got = text::parse_float64(c.text);
    // Has to be an ASSERT: the block below reads `*c.value`, which is valid only when both sides
    // agree that there is a value.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
      // 0.0 and -0.0 compare equal, so the sign needs its own check; without it "-1e-400" could
      // lose its minus unnoticed.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.value));
    }
  }
}

// Short texts over the letters of numbers, all of them up to four letters and many longer,
// against plain models: a pattern written from the rules for which texts are numbers, and
// strtod, which the C locale keeps to the point, for their values.
TEST(Numbers, AgreeWithAPatternAndWithStrtod) {
  const std::regex int_pattern("[+-]?[0-9]+");
  // The two branches require a digit before or after the point: "5." and ".5" match, but "." and
  // ".e5" do not. An exponent needs at least one digit.
  const std::regex float_pattern("[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?");
  constexpr std::string_view LETTERS = "09+-.eE5 ";
  std::vector<std::string> texts = {""};
  for (std::size_t length = 1; length <= 4; ++length) {
    // The bound is taken before the loop because the body appends to the same vector. With nine
    // letters, lengths 0 to 4 give 1 + 9 + 81 + 729 + 6561 = 7381 texts.
    const std::size_t before = texts.size();
    for (std::size_t i = 0; i < before; ++i) {
      // Extends just the texts of the previous length; extending shorter ones again would add
      // duplicates.
      if (texts[i].size() + 1 != length) continue;
      for (const char letter : LETTERS) texts.push_back(texts[i] + letter);
    }
  }
  // A fixed start makes the same texts on each run. It must not be zero, since the shifts and xors
  // below would then yield zero for ever.
  std::uint64_t state = 0x452821E638D01377ULL;
  for (std::size_t n = 0; n < 20000; ++n) {
    std::string text;
    // Lengths run from 5 to 24, long enough for some runs of digits to pass the 64-bit limit.
    for (const std::size_t size = 5 + n % 20; text.size() < size;) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      text += LETTERS[state % LETTERS.size()];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::optional<double> real = text::parse_float64(text);
    ASSERT_EQ(real.has_value(), std::regex_match(text, float_pattern));
    if (real) {
      // strtod skips leading spaces and stops at the first character it cannot use, so its value
      // is a fair model only once the whole text has matched the pattern.
      const double expected = std::strtod(text.c_str(), nullptr);
      EXPECT_EQ(*real, expected);
      EXPECT_EQ(std::signbit(*real), std::signbit(expected));
    }
    const std::optional<std::int64_t> whole = text::parse_int64(text);
    if (!std::regex_match(text, int_pattern)) {
      EXPECT_FALSE(whole.has_value());
    } else {
      // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
      // make a good number look out of range. On overflow it returns the nearest limit, which is
      // why values are compared only when the parser gave one.
      errno = 0;
      const long long expected = std::strtoll(text.c_str(), nullptr, 10);
      EXPECT_EQ(whole.has_value(), errno != ERANGE);
      if (whole) {
        EXPECT_EQ(*whole, expected);
      }
    }
  }
}

TEST(Numbers, ReadAColumnWithEmptyTextsAsNulls) {
  const auto ints = text::parse_int64_column(TextList{"1", "", "-3"});
  ASSERT_TRUE(ints.has_value());
  // A null keeps its place with a value of 0, so both vectors have one entry per text and
  // `validity` alone tells a null from a real zero.
  EXPECT_EQ(ints->values, (std::vector<std::int64_t>{1, 0, -3}));
  EXPECT_EQ(ints->validity, (std::vector<bool>{true, false, true}));
  // One text that is not a number rejects the whole column. A single space does so too: only the
  // empty text counts as null.
  EXPECT_FALSE(text::parse_int64_column(TextList{"1", "2.5"}).has_value());
  EXPECT_FALSE(text::parse_int64_column(TextList{"1", " "}).has_value());

  const auto floats = text::parse_float64_column(TextList{"", "2.5", "7"});
  ASSERT_TRUE(floats.has_value());
  EXPECT_EQ(floats->values, (std::vector<double>{0.0, 2.5, 7.0}));
  EXPECT_EQ(floats->validity, (std::vector<bool>{false, true, true}));
  EXPECT_FALSE(text::parse_float64_column(TextList{"1", "x"}).has_value());

  // A column without rows, like one made up of nulls, still succeeds; no result is kept for texts
  // that fail to parse.
  const auto none = text::parse_float64_column(TextList{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->values.empty() && none->validity.empty());
  const auto nulls = text::parse_int64_column(TextList{"", ""});
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->validity, (std::vector<bool>{false, false}));
}

TEST(FixedPoint, RoundsCorrectlyWithTiesToEven) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view name;
    double value;
    int decimals;
    std::string_view text;
  };
  // Ties are judged on the stored binary value. 0.125 and 0.375 are exact, so they go to the even
  // digits 2 and 8, whereas 2.675 is stored slightly below its decimal form and rounds down to
  // 2.67.
  const Case cases[] = {
      {"two decimals", 9.9182, 2, "9.92"},
      {"pads with zeros", 10.0, 1, "10.0"},
      {"floor of the cracker", 0.01, 2, "0.01"},
      {"exact tie rounds to even (down)", 0.125, 2, "0.12"},
      {"exact tie rounds to even (up)", 0.375, 2, "0.38"},
      {"tie at one decimal, down", 0.25, 1, "0.2"},
      {"tie at one decimal, up", 0.75, 1, "0.8"},
      {"not a tie in binary", 2.675, 2, "2.67"},
      {"halves at two decimals", 1450000085.5, 2, "1450000085.50"},
      {"negative", -10.0, 1, "-10.0"},
      {"negative tie", -0.125, 2, "-0.12"},
      {"no decimals", 2.5, 0, "2"},
      {"large", 1e20, 2, "100000000000000000000.00"},
      {"NaN", std::nan(""), 2, "NaN"},
      {"negative NaN has no sign", -std::nan(""), 1, "NaN"},
      {"infinity", INF, 2, "inf"},
      {"minus infinity", -INF, 1, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::format_fixed(c.value, c.decimals), c.text);
  }
}

// Whole and half values take a shortcut; it must print what the general algorithm prints.
TEST(FixedPoint, ShortcutForHalvesAgreesWithTheGeneralAlgorithm) {
  // The values straddle the point where doubles lose their fractions. Near 2^52 they are 1 apart,
  // so 0x1p52 + 0.5 is itself rounded to 2^52. 0.25 is neither whole nor a half and must not be
  // treated as one.
  const double values[] = {0.0,          -0.0,         0.5,          -0.5,     1.0,
                           100.0,        1449999955.0, 1450000085.5, -22000.0, 0x1p52 + 0.5,
                           0x1p53 - 1.0, 0x1p53,       0x1p53 + 2.0, 1e300,    0.25};
  for (const double value : values) {
    for (int decimals = 0; decimals <= 4; ++decimals) {
      SCOPED_TRACE(testing::Message() << value << " with " << decimals << " decimals");
      // Room for the longest output here, 1e300 with its 301 digits, a point and four decimals.
      // to_chars writes no terminating zero, so the view below ends at `result.ptr`.
      char buffer[400];
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
      EXPECT_EQ(text::format_fixed(value, decimals), std::string_view(buffer, result.ptr));
    }
  }
}

TEST(FixedPoint, WritesTheLargestDouble) {
  const std::string out = text::format_fixed(std::numeric_limits<double>::max(), 2);
  // The largest double, about 1.797e308, has 309 digits before the point; the other three
  // characters are the point and two decimals.
  EXPECT_EQ(out.size(), 309U + 3U);
  EXPECT_EQ(out.substr(0, 5), "17976");
  EXPECT_EQ(out.substr(out.size() - 3), ".00");
}

}  // namespace
