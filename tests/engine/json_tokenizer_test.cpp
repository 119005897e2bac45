// The JSON cursor on its own: each step checks what it reads, wherever its bytes fall in the
// blocks that stage 1 marks, and every kernel's marks lead it to the same answers.
#include "detail/json_tokenizer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "scan_kernels.hpp"
#include "utf8_model.hpp"

namespace {

using data_etl_engine::detail::JsonTokenizer;
using scan_test::for_each_kernel;
using utf8_model::utf8_of;

// Each case is read at every shift in a block (spaces before it) and on every kernel: the
// answer, the decoded text and what is left after it must not change.
struct StringCase {
  std::string_view name;
  std::string_view json;
  bool valid;
  std::string_view text = {};  // decoded
  std::string_view rest = {};  // what follows the string
};

TEST(JsonTokenizer, ReadsAStringOnlyFromItsQuoteAndChecksEveryByte) {
  const std::string long_plain = "\"" + std::string(200, 'p') + "\",";
  const std::string long_text = std::string(200, 'p');
  const std::string long_decoded = std::string(100, 'p') + "\n" + std::string(100, 'q');
  const std::string long_escaped =
      "\"" + std::string(100, 'p') + "\\n" + std::string(100, 'q') + "\"";
  const StringCase cases[] = {
      {"plain", R"("part-0001.parquet",1)", true, "part-0001.parquet", ",1"},
      {"empty", R"("")", true, "", ""},
      {"spaces inside", R"("a b  c")", true, "a b  c", ""},
      {"no opening quote", R"(abc")", false},
      {"a number, not a string", "12", false},
      {"unterminated", R"("abc)", false},
      {"escapes", R"("a\"b\\c\/d\b\f\n\r\t")", true, "a\"b\\c/d\b\f\n\r\t", ""},
      {"unicode escapes", R"("\u00e9\u00E9\ud83d\ude00")", true, "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80",
       ""},
      {"a low surrogate alone", R"("\ude00")", false},
      {"a high surrogate alone", R"("\ud83dx")", false},
      {"an unknown escape", R"("\x41")", false},
      {"a backslash at the end", "\"\\", false},
      {"a raw tab", "\"a\tb\"", false},
      {"a raw line feed", "\"a\nb\"", false},
      {"two-byte UTF-8", "\"caf\xC3\xA9\"", true, "caf\xC3\xA9", ""},
      {"four-byte UTF-8", "\"\xF0\x9F\x98\x80\"", true, "\xF0\x9F\x98\x80", ""},
      {"a stray continuation byte", "\"a\x80\"", false},
      {"an overlong form", "\"\xC0\xAF\"", false},
      {"a surrogate in UTF-8", "\"\xED\xA0\x80\"", false},
      {"longer than a block", long_plain, true, long_text, ","},
      {"an escape past a block", long_escaped, true, long_decoded, ""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_kernel([&] {
      for (std::size_t shift = 0; shift < 70; ++shift) {
        const std::string input = std::string(shift, ' ') + std::string(c.json);
        JsonTokenizer cursor;
        cursor.reset(input);
        cursor.skip_white_space();
        std::string_view text;
        ASSERT_EQ(cursor.string(text), c.valid) << "at shift " << shift;
        if (!c.valid) continue;
        EXPECT_EQ(text, c.text) << "at shift " << shift;
        std::string rest;
        while (!cursor.at_end()) {
          rest += cursor.peek();
          static_cast<void>(cursor.consume(cursor.peek()));
        }
        EXPECT_EQ(rest, c.rest) << "at shift " << shift;
      }
    });
  }
}

std::string escape_of(unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unit);
  return text;
}

// `inner` between quotes, built by appending: g++ 12 warns falsely on "x" + a temporary string.
std::string between_quotes(std::string_view inner) {
  std::string out = "\"";
  out += inner;
  out += '"';
  return out;
}

// The decoded string, copied out of the cursor that may hold it, or nothing.
std::optional<std::string> read_string(std::string_view json) {
  JsonTokenizer cursor;
  cursor.reset(json);
  std::string_view text;
  if (!cursor.string(text)) return std::nullopt;
  return std::string(text);
}

// A \u escape decodes to the UTF-8 of its code point at each boundary of UTF-8's lengths and
// of the surrogates; a surrogate pair to the four bytes of the point it names; a surrogate
// without its other half is refused.
TEST(JsonTokenizer, DecodesEscapesAtEveryBoundaryOfUtf8) {
  for (const char32_t point :
       {0x00U,  0x01U,  0x1FU,  0x20U,  0x7EU,  0x7FU,   0x80U,   0x81U,   0xFFU,   0x100U,
        0x7FEU, 0x7FFU, 0x800U, 0x801U, 0xFFFU, 0x1000U, 0xD7FFU, 0xE000U, 0xFFFEU, 0xFFFFU}) {
    SCOPED_TRACE(static_cast<unsigned>(point));
    for_each_kernel([&] {
      EXPECT_EQ(read_string(between_quotes(std::string("a") + escape_of(point) + "b")),
                std::string("a") + utf8_of(point) + "b");
    });
  }
  for (const char32_t point : {0x10000U, 0x10001U, 0x103FFU, 0x10400U, 0xFFFFFU, 0x10FFFFU}) {
    SCOPED_TRACE(static_cast<unsigned>(point));
    const unsigned high = 0xD800U + ((point - 0x10000U) >> 10);
    const unsigned low = 0xDC00U + ((point - 0x10000U) & 0x3FFU);
    for_each_kernel([&] {
      EXPECT_EQ(read_string(between_quotes(escape_of(high) + escape_of(low))), utf8_of(point));
    });
  }
  for (const std::string& broken :
       {escape_of(0xD800), escape_of(0xDBFF), escape_of(0xDC00), escape_of(0xDFFF),
        escape_of(0xD800) + escape_of(0xD800), escape_of(0xDBFF) + escape_of(0xE000),
        escape_of(0xD800) + escape_of(0xDBFF), escape_of(0xDC00) + escape_of(0xD800),
        escape_of(0xD800) + "x"}) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(read_string(between_quotes(broken)), std::nullopt);
  }
}

// Raw bytes inside a string: every control byte up to 0x1F is refused, and from 0x20 on every
// ASCII byte but the quote and the backslash stands for itself.
TEST(JsonTokenizer, RefusesRawControlBytesAndTakesTheRest) {
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    if (byte == '"' || byte == '\\') continue;
    SCOPED_TRACE(byte);
    std::string inner = "ab";
    inner += static_cast<char>(byte);
    inner += "cd";
    for_each_kernel([&] {
      EXPECT_EQ(read_string(between_quotes(inner)),
                byte >= 0x20 ? std::optional<std::string>(inner) : std::nullopt);
    });
  }
}

TEST(JsonTokenizer, ReadsANameWithItsColonAndStopsAtTheValue) {
  struct Case {
    std::string_view json;
    bool valid;
    std::string_view name = {};
  };
  const Case cases[] = {
      {R"("path":"x")", true, "path"},
      {"\"path\" \t\r\n: \n \"x\"", true, "path"},
      {R"("pa\u0074h":1)", true, "path"},
      {R"("path" "x")", false},
      {R"("path")", false},
      {R"(path:1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    JsonTokenizer cursor;
    cursor.reset(c.json);
    std::string_view name;
    ASSERT_EQ(cursor.name(name), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(name, c.name);
    ASSERT_FALSE(cursor.at_end());
    EXPECT_NE(cursor.peek(), ' ');  // at the value, white space skipped
  }
}

// Integers of every length from 1 to 20 digits, at the end of the text and before text that
// fills a word or more after them: the digits left over after whole words of eight are taken
// from one word.
TEST(JsonTokenizer, ReadsIntegersOfEveryLength) {
  constexpr std::string_view DIGITS = "98765432109876543210";
  for (std::size_t length = 1; length <= DIGITS.size(); ++length) {
    const std::string digits(DIGITS.substr(0, length));
    std::uint64_t expected = 0;
    const bool fits =
        std::from_chars(digits.data(), digits.data() + length, expected).ec == std::errc{};
    for (const std::string_view after : {"", ",", "}}}}}}}}}", ".5,\"x\":1}", "e1,\"x\":1}"}) {
      const std::string json = digits + std::string(after);
      SCOPED_TRACE(json);
      JsonTokenizer cursor;
      cursor.reset(json);
      bool is_unsigned = false;
      std::uint64_t value = 0;
      ASSERT_TRUE(cursor.number(is_unsigned, value));
      const bool integer = after.empty() || (after[0] != '.' && after[0] != 'e');
      EXPECT_EQ(is_unsigned, fits && integer);
      if (!integer) continue;
      EXPECT_EQ(value, fits ? expected : 0);
      std::string rest;
      while (!cursor.at_end()) {
        rest += cursor.peek();
        static_cast<void>(cursor.consume(cursor.peek()));
      }
      EXPECT_EQ(rest, after);
    }
  }
}

TEST(JsonTokenizer, TellsUnsignedIntegersFromOtherNumbers) {
  struct Case {
    std::string_view json;
    bool valid;
    bool is_unsigned = false;
    std::uint64_t value = 0;
    std::string_view rest = {};
  };
  const Case cases[] = {
      {"0", true, true, 0},
      {"7,", true, true, 7, ","},
      {"1730000001693}", true, true, 1730000001693, "}"},
      {"12345678", true, true, 12345678},
      {"123456789012345678", true, true, 123456789012345678},
      {"18446744073709551615", true, true, 18446744073709551615ULL},
      {"18446744073709551616", true, false},
      {"99999999999999999999999", true, false},
      {"100000000000000000000000", true, false},  // past 2^64 within eight digits read at once
      {"01", true, true, 0, "1"},                 // the reader then fails on what follows
      {"-1", true, false},
      {"-0", true, false},
      {"1.5", true, false},
      {"1e3", true, false},
      {"1E-3", true, false},
      {"1e999", true, false},
      {"-1e999", true, false},
      {"1e-999", true, false},
      {"-", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1e", false},
      {"1e+", false},
      // The same with sixteen bytes or more left, which are read as two words at once.
      {"0,\"padding\":true}", true, true, 0, ",\"padding\":true}"},
      {"01,\"padding\":true}", true, true, 0, "1,\"padding\":true}"},
      {"-1,\"padding\":true}", true, false, 0, ",\"padding\":true}"},
      {"1.5,\"padding\":true}", true, false, 0, ",\"padding\":true}"},
      {"1e3,\"padding\":true}", true, false, 0, ",\"padding\":true}"},
      {"123456789E3,\"padding\":1}", true, false, 0, ",\"padding\":1}"},
      {"1730000001693,\"padding\":1}", true, true, 1730000001693, ",\"padding\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    JsonTokenizer cursor;
    cursor.reset(c.json);
    bool is_unsigned = false;
    std::uint64_t value = 0;
    ASSERT_EQ(cursor.number(is_unsigned, value), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(is_unsigned, c.is_unsigned);
    if (c.is_unsigned) {
      EXPECT_EQ(value, c.value);
    }
    std::string rest;
    while (!cursor.at_end()) {
      rest += cursor.peek();
      static_cast<void>(cursor.consume(cursor.peek()));
    }
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(JsonTokenizer, SkipsAnyValueWholeAndRefusesABrokenOne) {
  struct Case {
    std::string_view json;
    bool valid;
  };
  const Case cases[] = {
      {R"({"a":[1,2,{"b":null}],"c":{"d":"e\"f"}})", true},
      {R"([[[[[]]]]])", true},
      {R"({})", true},
      {R"([true,false,null,-1.5e3,"x"])", true},
      {R"({"a" 1})", false},
      {R"({"a":1,})", false},
      {R"([1 2])", false},
      {R"({1:2})", false},
      {R"([1,2)", false},
      {R"(nul)", false},
      {R"({"a":"\q"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    for_each_kernel([&] {
      JsonTokenizer cursor;
      cursor.reset(c.json);
      const bool skipped = cursor.skip_value() && cursor.at_end();
      EXPECT_EQ(skipped, c.valid);
    });
  }
}

}  // namespace
