#include "data_etl_engine/ingest/ndjson_streamer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "lines.hpp"
#include "scan_kernels.hpp"
#include "white_space_model.hpp"

namespace {

using namespace data_etl_engine;
using data_etl_engine::ingest::extract_key_values;
using Values = std::vector<std::string_view>;

// The views point into the result, so they may be used only while it lives. A temporary result
// inside EXPECT_EQ is fine, since it lasts until the comparison is done.
Values values_of(const ingest::NdjsonExtract& result) {
  return Values(result.matched_values.begin(), result.matched_values.end());
}

TEST(NdjsonStreamer, ExtractsFromTheBuiltInSamples) {
  struct Case {
    std::string_view data;
    std::string_view key;
    std::uint64_t lines;
    Values values;
  };
  const Case cases[] = {
      {ingest::NDJSON_SAMPLE, "user_id", 3, {"U101", "U102", "U103"}},
      {ingest::NDJSON_SAMPLE, "amount", 3, {}},
      {ingest::NDJSON_SAMPLE, "city", 3, {}},
      {ingest::DEMO_ORDERS_NDJSON, "order_id", 2, {"O1", "O2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The result owns what it holds: the key and the data may go once the call returns.
    std::string key(c.key);
    std::string data(c.data);
    const auto result = extract_key_values(data, key);
    // The buffers are overwritten in place rather than freed, so a view kept into either would
    // show # and fail the comparisons below.
    key.assign(key.size(), '#');
    data.assign(data.size(), '#');
    EXPECT_EQ(result.target_keys, std::vector<std::string>{std::string(c.key)});
    EXPECT_EQ(result.total_lines, c.lines);
    EXPECT_EQ(values_of(result), c.values);
    EXPECT_EQ(result.matched_count, c.values.size());
  }
}

TEST(NdjsonStreamer, FollowsTheTextualRule) {
  struct Case {
    std::string_view name;
    std::string data;
    std::string key;
    std::uint64_t lines;
    std::vector<std::string> values;
  };
  // Quoted text equal to the key counts wherever it stands. In {"a":"k","b":"next"} the search
  // stops at the value "k", the next colon is the one after "b", and the result is next. An empty
  // key makes the pattern two quotes, which the empty value of a matches first, giving x. In
  // {"k":"a\"b"} the value ends at the quote after the backslash.
  const Case cases[] = {
      {"blank lines are not counted", "\n  \t\n{\"k\":\"a\"}\n\xE3\x80\x80\n", "k", 1, {"a"}},
      {"lines that begin with neither white space nor printable ASCII",
       "\x01\n\xC3\xA9\n\x7F\n\r\n \xC2\xA0\n",
       "k",
       3,
       {}},
      {"final line feed adds no line", "{\"k\":\"a\"}\n", "k", 1, {"a"}},
      {"last line without line feed", "{\"k\":\"a\"}\n{\"k\":\"b\"}", "k", 2, {"a", "b"}},
      {"white space around the colon", "{\"k\" : \t\"v\"}", "k", 1, {"v"}},
      {"Unicode white space after the colon", "{\"k\":\xC2\xA0\"v\"}", "k", 1, {"v"}},
      {"nested key", R"({"outer":{"k":"deep"}})", "k", 1, {"deep"}},
      {"key as a value leads to the next value", R"({"a":"k","b":"next"})", "k", 1, {"next"}},
      {"only the first occurrence", R"({"k":"one","k":"two"})", "k", 1, {"one"}},
      {"only the first occurrence, the second blocks after the line began",
       "{}\n{\"k\":\"one\",\"pad\":"
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\",\"k\":"
       "\"two\"}",
       "k",
       2,
       {"one"}},
      {"the line after a value's line that runs on over a block",
       "{\"k\":\"one\",\"pad\":"
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xx\"}"
       "\n{\"k\":\"two\"}",
       "k",
       2,
       {"one", "two"}},
      {"empty string value", R"({"k":""})", "k", 1, {""}},
      {"empty key matches the first empty pair", R"({"a":"","b":"x"})", "", 1, {"x"}},
      {"numbers, booleans and null are not strings",
       "{\"k\":1}\n{\"k\":true}\n{\"k\":null}",
       "k",
       3,
       {}},
      {"objects and arrays are not strings", "{\"k\":{\"x\":\"y\"}}\n{\"k\":[\"a\"]}", "k", 2, {}},
      {"escapes are not interpreted", R"({"k":"a\"b"})", "k", 1, {"a\\"}},
      {"unclosed string", "{\"k\":\"abc\n{\"k\":\"d\"}", "k", 2, {"d"}},
      {"unclosed string before a long line",
       "{\"k\":\"abc\n{\"k\":\"defghijklmnopqrstu\"}",
       "k",
       2,
       {"defghijklmnopqrstu"}},
      {"values around sixteen bytes",
       "{\"k\":\"0123456789abcde\"}\n{\"k\":\"0123456789abcdef\"}\n{\"k\":\"0123456789abcdefg\"}",
       "k",
       3,
       {"0123456789abcde", "0123456789abcdef", "0123456789abcdefg"}},
      {"a value that runs on past the next block",
       "{\"k\":\"" + std::string(150, 'x') + "\"}",
       "k",
       1,
       {std::string(150, 'x')}},
      {"an unclosed value whose line runs on past the next block",
       "{\"k\":\"" + std::string(150, 'x') + "\n{\"k\":\"d\"}",
       "k",
       2,
       {"d"}},
      {"a key of most of a block, its value in the next",
       "{\"" + std::string(60, 'y') + "\":\"v\"}",
       std::string(60, 'y'),
       1,
       {"v"}},
      {"no colon after the key", R"({"k"})", "k", 1, {}},
      {"colon on the next line", "{\"k\"\n:\"v\"}", "k", 2, {}},
      {"unclosed value near the end of the text", "{\"k\":\"abc", "k", 1, {}},
      {"last line of one byte without a line feed", "{\"k\":\"a\"}\nx", "k", 2, {"a"}},
      {"nothing after the colon", "{\"k\":   ", "k", 1, {}},
      {"CRLF like LF", "{\"k\":\"a\"}\r\n{\"k\":\"b\"}\r\n", "k", 2, {"a", "b"}},
      {"case-sensitive key", R"({"K":"a"})", "k", 1, {}},
      {"not JSON at all", "hello\nworld", "k", 2, {}},
      {"multi-byte value", R"({"k":"東京"})", "k", 1, {"東京"}},
      {"key with non-ASCII text", R"({"clé":"v"})", "clé", 1, {"v"}},
      {"empty text", "", "k", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan_test::for_each_kernel([&] {
      // Spaces before the first line move every byte through every place of a block and
      // across block ends; they change neither the lines nor the values.
      for (const std::size_t shift : scan_test::shifts()) {
        SCOPED_TRACE(shift);
        // The shifted text is a temporary, gone before the checks below, so the values must be the
        // result's own.
        const auto result =
            extract_key_values(std::string(shift, ' ') + std::string(c.data), c.key);
        EXPECT_EQ(result.total_lines, c.lines);
        EXPECT_EQ(values_of(result), Values(c.values.begin(), c.values.end()));
        EXPECT_EQ(result.matched_count, c.values.size());
      }
    });
  }
}

// Keys longer than a block, and keys whose first and last bytes are everywhere.
TEST(NdjsonStreamer, FindsLongAndCommonKeys) {
  const std::string long_key(100, 'k');
  const std::string data = "{\"" + long_key + "\":\"a\",\"" + long_key + "k\":\"b\"}\n" +
                           "{\"x\":1,\"" + long_key.substr(1) + "\":\"c\"}\n" + "{\"" + long_key +
                           "\":\"d\"}";
  // The key is sought with its quotes: aaa also occurs inside aaaa, but "aaa" only once, before y.
  // A lone a stands between quotes nowhere.
  const std::string commons = "{\"aaaa\":\"x\",\"aaa\":\"y\"}\n{\"aa\":\"z\"}";
  scan_test::for_each_kernel([&] {
    EXPECT_EQ(values_of(extract_key_values(data, long_key)), (Values{"a", "d"}));
    EXPECT_EQ(values_of(extract_key_values(commons, "aaa")), (Values{"y"}));
    EXPECT_EQ(values_of(extract_key_values(commons, "a")), (Values{}));
    EXPECT_EQ(values_of(extract_key_values(commons, "aa")), (Values{"z"}));
    EXPECT_EQ(values_of(extract_key_values("{\"a\nb\":\"v\"}", "a\nb")), (Values{}));
  });
}

// The rule written as plainly as it reads, line by line, for comparing with the engine.
Values reference(std::string_view data, std::string_view key) {
  Values values;
  std::string pattern = "\"";  // built by appending: g++ 12 warns falsely on "x" + string
  pattern += key;
  pattern += '"';
  test_lines::for_each_line(data, [&](std::string_view line) {
    const std::size_t found = line.find(pattern);
    if (found == std::string_view::npos) return;
    const std::size_t colon = line.find(':', found + pattern.size());
    if (colon == std::string_view::npos) return;
    const std::string_view rest = white_space_model::trim_start(line.substr(colon + 1));
    if (rest.empty() || rest.front() != '"') return;
    const std::size_t close = rest.find('"', 1);
    if (close != std::string_view::npos) values.push_back(rest.substr(1, close - 1));
  });
  return values;
}

// Long keys whose partial matches overlap each other everywhere: the search must find the one
// real occurrence (often only at the very end) in time linear in the text, not text × key.
TEST(NdjsonStreamer, FindsLongKeysAmongOverlappingNearMisses) {
  using scan_test::repeat;
  const std::string as = std::string(100, 'a');
  const std::string periodic = repeat("ab", 40) + "a";
  struct Case {
    std::string_view name;
    std::string key;
    std::string data;
  };
  const Case cases[] = {
      {"a run of the key's byte, the real key last", as,
       "{\"" + std::string(5000, 'a') + "\":\"no\",\"" + as + "\":\"yes\"}"},
      {"near misses one byte short, line after line", as,
       repeat("{\"" + as.substr(1) + "\":\"no\"}\n", 50) + "{\"" + as + "\":\"yes\"}"},
      {"a periodic key inside a longer period", periodic,
       "{\"" + repeat("ab", 2000) + "a\":\"no\",\"" + periodic + "\":\"yes\"}"},
      {"a periodic key whose border starts the real one", periodic,
       "{\"x\":\"" + repeat("ab", 39) + "\"" + periodic + "\":\"yes\"}"},
      {"a partial match that runs into the line feed", as,
       "{\"" + std::string(99, 'a') + "\n" + as + "\":\"no colon here\"\n{\"" + as + "\":\"yes\"}"},
      {"the longest short key", std::string(64, 'a'),
       "{\"" + std::string(300, 'a') + "\":\"no\",\"" + std::string(64, 'a') + "\":\"yes\"}"},
      {"the shortest long key", std::string(65, 'a'),
       "{\"" + std::string(300, 'a') + "\":\"no\",\"" + std::string(65, 'a') + "\":\"yes\"}"},
      {"two real ones on a line", as, "{\"" + as + "\":\"one\",\"" + as + "\":\"two\"}"},
      // The quotes give the pattern a border: the real key starts inside the near miss at
      // the start of the line.
      {"a long key holding raw quotes, inside a near miss", "a\"a\"\"\"\"\"" + std::string(60, 'z'),
       "{\"a\"a\"a\"\"\"\"\"" + std::string(60, 'z') + "\":\"v\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Values expected = reference(c.data, c.key);
    ASSERT_FALSE(expected.empty());
    scan_test::for_each_kernel([&] {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(values_of(extract_key_values(std::string(shift, ' ') + c.data, c.key)), expected);
      }
    });
  }
}

// Draws from a plain xorshift generator: the same ones on every run.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  std::uint64_t below(std::uint64_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ % bound;
  }

 private:
  std::uint64_t state_;
};

// Texts made from the long-key search's own structure. The search confirms a candidate whose
// last word matches, and after a comparison that matched part of the quoted key goes on at the
// borders of that part (its proper prefixes that also end it), longest first. Each text holds a
// cut-off copy of the quoted key, of every length, then the whole quoted key: the real start is
// one of those borders, sometimes several links down their chain. The keys repeat a short unit
// of a few letters, quotes among them, so that their borders nest several deep and near misses
// end as the key ends; a prefix table that follows only the first link of a chain (an `if` for
// its `while`) loses the real start in some of them.
TEST(NdjsonStreamer, FindsLongKeysThatStartAtABorderOfAPartialMatch) {
  Draws draws(0x13198A2E03707344ULL);
  const auto next = [&draws](std::uint64_t bound) { return draws.below(bound); };
  constexpr std::string_view LETTERS = "a\"b";
  for (int round = 0; round < 300; ++round) {
    std::string unit;
    for (std::size_t i = 1 + next(5); i > 0; --i) unit += LETTERS[next(3)];
    std::string key;
    while (key.size() < 65 + next(30)) {
      key += next(4) == 0 ? std::string(1, LETTERS[next(3)]) : unit;
    }
    const std::string quoted = std::string(1, '"').append(key).append(1, '"');
    for (std::size_t cut = 1; cut < quoted.size(); ++cut) {
      // Appended one by one: MinGW's g++ 12 sees a false overlap in "{" + text.
      std::string data = "{";
      data.append(quoted, 0, cut).append(quoted).append(":\"v\"}\n");
      ASSERT_EQ(values_of(extract_key_values(data, key)), reference(data, key))
          << "key " << key << "\ntext " << data;
    }
  }
}

// Blank lines of every kind, a value after white space, a second value on a line, a key in a
// longer one and a last line without its line feed.
TEST(NdjsonStreamer, CountsLinesAndTakesTheFirstValueOfEach) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "{\"k\":\"v" + std::to_string(i) + "\",\"k\":\"second\"}\n";
    text += i % 3 == 0 ? "\n" : i % 3 == 1 ? "  \t\n" : "\xE3\x80\x80\xC2\xA0\n";
    text += "{\"k\" : \xC2\xA0\"" + std::string(static_cast<std::size_t>(i % 7) * 9, 'x') + "\"}\n";
    text += "\xC3\xA9{\"other\":\"k\"}\n";
  }
  text += "{\"k\":\"last\"}";
  scan_test::for_each_kernel([&] {
    const auto result = extract_key_values(text, "k");
    EXPECT_EQ(result.total_lines, 121U);
    EXPECT_EQ(result.matched_count, 81U);
    EXPECT_EQ(result.matched_values[0], "v0");
    EXPECT_EQ(result.matched_values[1], std::string(0, 'x'));
    EXPECT_EQ(result.matched_values[3], std::string(9, 'x'));
    EXPECT_EQ(result.matched_values[80], "last");
  });
}

// Lines of many blocks full of near misses, keys and values of multi-byte characters, and a long
// key in a text of its own byte.
TEST(NdjsonStreamer, ReadsLongLinesAndCharacters) {
  const std::string long_key(70, 'a');
  std::string near_misses;
  for (int i = 0; i < 8; ++i)
    near_misses += "\"kk\":\"no\",\"k \":\"no\",\"\\\"k\\\":\\\"no\\\"\":1,";
  std::string long_lines;
  for (int i = 0; i < 3; ++i) {
    long_lines += "{" + near_misses + "\"k\":\"v" + std::to_string(i) + "\"," + near_misses +
                  "\"k\":\"later\"}\n";
    long_lines += "{\"x\":\"\\\"k\\\":\\\"inside\\\"\"," + near_misses + "\"k\":\"after\"}\n";
    long_lines += "{" + near_misses + "}\n  \n\xE3\x80\x80\n";
  }
  long_lines += "{" + near_misses + "\"k\":\"unended\"";
  std::string characters;
  for (int i = 0; i < 12; ++i) {
    characters += "{\"k\xC3\xA9\":\"\xE2\x82\xAC" + std::to_string(i) +
                  "\xF0\x9F\x98\x80\",\"k\":\"\xC3\xA9\"}\n\xC2\xA0\n";
  }
  std::string repeated;
  for (int i = 0; i < 4; ++i) {
    repeated += "{\"" + std::string(90, 'a') + "\":\"n\",\"" + long_key + "\":\"y" +
                std::to_string(i) + "\"}" + std::string(40, 'a') + "\n";
  }
  scan_test::for_each_kernel([&] {
    EXPECT_EQ(values_of(extract_key_values(long_lines, "k")),
              (Values{"v0", "after", "v1", "after", "v2", "after", "unended"}));
    EXPECT_EQ(extract_key_values(long_lines, "k").total_lines, 10U);
    const auto accented = extract_key_values(characters, "k\xC3\xA9");
    EXPECT_EQ(accented.matched_count, 12U);
    EXPECT_EQ(accented.matched_values[11],
              "\xE2\x82\xAC"
              "11\xF0\x9F\x98\x80");
    EXPECT_EQ(extract_key_values(characters, "k").matched_values[0], "\xC3\xA9");
    EXPECT_EQ(values_of(extract_key_values(repeated, long_key)), (Values{"y0", "y1", "y2", "y3"}));
    // Four bytes that go on no character, a character cut short, a first byte that goes on one.
    for (const std::string& invalid :
         {long_lines + "\x80\x80\x80\x80\n", characters + "{\"k\":\"\xE2\x82\"}\n",
          "\xBF\n" + characters}) {
      EXPECT_EQ(extract_key_values(invalid, "k").total_lines, 0U);
      EXPECT_EQ(extract_key_values(invalid, "k").matched_count, 0U);
    }
  });
}

// Keys of 15 to 22 bytes make patterns of 17 to 24, whose bytes 8 to 15 only the middle word
// compares: near misses that differ there alone, before the real key and on lines of their own,
// with the text moved over each place of a block.
TEST(NdjsonStreamer, TellsKeysFromNearMissesInEveryWordOfThePattern) {
  for (std::size_t size = 15; size <= 22; ++size) {
    std::string key;
    for (std::size_t i = 0; i < size; ++i) key += static_cast<char>('a' + i % 26);
    std::string data;
    // The pattern is the key between quotes: its byte j is the key's byte j - 1.
    for (std::size_t j = 1; j <= size; ++j) {
      std::string near = key;
      near[j - 1] = 'Z';
      data += "{\"" + near + "\":\"no\",\"" + key + "\":\"v" + std::to_string(j) + "\"}\n";
      data += "{\"" + near + "\":\"no\"}\n";
    }
    SCOPED_TRACE(size);
    const Values expected = reference(data, key);
    ASSERT_EQ(expected.size(), size);
    scan_test::for_each_kernel([&] {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(values_of(extract_key_values(std::string(shift, ' ') + data, key)), expected);
      }
    });
  }
}

// Keys of more than 64 bytes over texts of two or three letters, one of them the quote: a
// candidate begins at a quote, so only a key that holds quotes has candidates that start
// inside an earlier one's failed comparison, at one of its borders. Against the plain search
// of `reference`.
TEST(NdjsonStreamer, FindsLongKeysAsAPlainSearchDoes) {
  Draws draws(0x243F6A8885A308D3ULL);
  const auto next = [&draws](std::uint64_t bound) { return draws.below(bound); };
  for (int round = 0; round < 300; ++round) {
    const std::string_view letters = round % 2 == 0 ? "a\"" : "ab\"";
    const auto word = [&](std::size_t size) {
      std::string out;
      for (std::size_t i = 0; i < size; ++i) out += letters[next(letters.size())];
      return out;
    };
    // A key whose own prefixes recur in it, and lines that hold cut-off and whole copies of it
    // among runs of its letters, some between quotes and some not.
    const std::string unit = word(1 + next(5));
    std::string key;
    while (key.size() < 65 + next(40)) key += next(4) == 0 ? word(1) : unit;
    std::string data;
    for (int line = 0; line < 6; ++line) {
      data += "{\"";
      for (int part = 0; part < 4; ++part) {
        switch (next(4)) {
          case 0:
            data += key.substr(0, next(key.size()));
            break;
          case 1:
            data += key;
            break;
          case 2:
            data += "\":\"" + word(next(6)) + "\",\"";
            break;
          default:
            data += word(next(90));
        }
      }
      data += "\":\"" + std::to_string(line) + "\"}\n";
    }
    SCOPED_TRACE(testing::Message() << "key " << key << "\ntext\n" << data);
    ASSERT_EQ(values_of(extract_key_values(data, key)), reference(data, key));
  }
}

// One bad byte discards the whole text, not just its line: in the first text the value a comes
// before the fault and is still not given. In the second, C3 needs a continuation byte and meets a
// quote.
TEST(NdjsonStreamer, InvalidUtf8CountsAsEmpty) {
  for (const std::string_view data :
       {std::string_view("{\"k\":\"a\"}\n\xFF\n"), std::string_view("{\"k\":\"\xC3\"}")}) {
    scan_test::for_each_kernel([&] {
      const auto result = extract_key_values(data, "k");
      EXPECT_EQ(result.total_lines, 0U);
      EXPECT_EQ(result.matched_count, 0U);
      EXPECT_TRUE(result.matched_values.empty());
      EXPECT_EQ(result.target_keys.size(), 1U);
    });
  }
}

}  // namespace
