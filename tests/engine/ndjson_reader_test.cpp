#include "data_etl_engine/ingest/ndjson_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scan_kernels.hpp"

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::ingest;

using Cell = std::optional<std::string>;  // nothing for a null
using Rows = std::vector<std::vector<Cell>>;

// The kind of each column ("i", "f" or "t") and its cells row by row, numbers as %.17g texts.
struct Seen {
  std::string kinds;
  Rows rows;
  bool operator==(const Seen&) const = default;
};

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

Seen seen(const NdjsonTable& table) {
  Seen out;
  out.rows.assign(table.row_count, {});
  for (const lakehouse::Column& column : table.batch.columns) {
    EXPECT_EQ(lakehouse::value_count(column.data), table.row_count) << column.name;
    EXPECT_EQ(column.validity.size(), table.row_count) << column.name;
    out.kinds += std::visit(
        [](const auto& data) {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, lakehouse::Int64>) return 'i';
          if constexpr (std::is_same_v<Kind, lakehouse::Float64>) return 'f';
          return 't';
        },
        column.data);
    for (std::size_t row = 0; row < table.row_count; ++row) {
      if (!column.validity[row]) {
        out.rows[row].push_back(std::nullopt);
        continue;
      }
      std::visit(
          [&](const auto& data) {
            using Kind = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
              out.rows[row].push_back(std::string(data.values[row]));
            } else if constexpr (std::is_same_v<Kind, lakehouse::Int64>) {
              out.rows[row].push_back(std::to_string(data.values[row]));
            } else {
              out.rows[row].push_back(shown(data.values[row]));
            }
          },
          column.data);
    }
  }
  return out;
}

NdjsonTable read(std::string_view text, std::vector<std::string_view> keys) {
  return read_ndjson(text, keys);
}

TEST(NdjsonReader, TypesEachColumnByTheValuesInIt) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Seen expected;
  };
  const Case cases[] = {
      {"integers",
       "{\"a\":1}\n{\"a\":-9223372036854775808}\n{\"a\":0}",
       {"i", {{"1"}, {"-9223372036854775808"}, {"0"}}}},
      {"integers and numbers",
       "{\"a\":1}\n{\"a\":2.5}\n{\"a\":-3e2}",
       {"f", {{"1"}, {"2.5"}, {"-300"}}}},
      {"past int64",
       "{\"a\":9223372036854775808}\n{\"a\":-9223372036854775809}",
       {"f", {{"9.2233720368547758e+18"}, {"-9.2233720368547758e+18"}}}},
      {"beyond a double",
       "{\"a\":1e400}\n{\"a\":-1e400}\n{\"a\":1e-400}\n{\"a\":-1e-400}",
       {"f", {{"inf"}, {"-inf"}, {"0"}, {"-0"}}}},
      {"strings decoded",
       R"({"a":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       {"t", {{"x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"}}}},
      {"numbers then a string: every value as written",
       "{\"a\":1}\n{\"a\":-0}\n{\"a\":1.50}\n{\"a\":1E2}\n{\"a\":\"s\"}",
       {"t", {{"1"}, {"-0"}, {"1.50"}, {"1E2"}, {"s"}}}},
      {"other values as written",
       "{\"a\":true}\n{\"a\":[1, {\"b\" : 2}]}\n{\"a\":{}}\n{\"a\":false}",
       {"t", {{"true"}, {"[1, {\"b\" : 2}]"}, {"{}"}, {"false"}}}},
      {"nulls and absent members",
       "{\"a\":null}\n{\"b\":1}\n{\"a\":2}\n{}",
       {"i", {{std::nullopt}, {std::nullopt}, {"2"}, {std::nullopt}}}},
      {"no value at all", "{\"a\":null}\n{\"b\":1}", {"t", {{std::nullopt}, {std::nullopt}}}},
      {"the last of a name wins",
       "{\"a\":1,\"a\":2}\n{\"a\":1,\"a\":null}\n{\"a\":null,\"a\":3}",
       {"i", {{"2"}, {std::nullopt}, {"3"}}}},
      {"nested members never match",
       "{\"b\":{\"a\":1},\"c\":[{\"a\":2}],\"a\":3}\n{\"b\":{\"a\":1}}",
       {"i", {{"3"}, {std::nullopt}}}},
      {"names decoded", R"({"\u0061":1})", {"i", {{"1"}}}},
      {"white space everywhere", " \t{ \"a\" : 1 , \"b\" : 2 } \r\n", {"i", {{"1"}}}},
  };
  scan_test::for_each_kernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const NdjsonTable table = read(c.text, {"a"});
      EXPECT_EQ(seen(table), c.expected);
      EXPECT_EQ(table.invalid_lines, 0U);
    }
  });
}

TEST(NdjsonReader, GivesAnInvalidLineARowOfNulls) {
  // Each line is invalid, between two valid ones.
  const std::string_view invalid[] = {
      "[1]",
      "\"a\"",
      "3",
      "{\"a\":1} x",
      "{\"a\":1}{}",
      "{\"a\":1,}",
      "{\"a\":01}",
      "{\"a\":NaN}",
      "{\"a\":Infinity}",
      "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"tab\there\"}",
      "\xEF\xBB\xBF{\"a\":1}",
      "{\"a\":1",
      "{\"a\" 1}",
      "{\"a\":1]",
      "{\"a\":[1,2}",
      "{'a':1}",
      "{\"a\":tru}",
      "{\"b\":\"\\x\"}",
  };
  // Lines around it whose value is a number and a string, taken or passed over: the lines after
  // the first are read as its shape, and so is the invalid one as far as it goes. One valid line
  // after it leaves it near the end of the text; four, far enough from it for the reading to
  // read ahead of it unchecked.
  const std::string_view values[] = {"3", "\"s\""};
  for (const std::string_view value : values) {
    for (const std::size_t lines_after : {std::size_t{1}, std::size_t{4}}) {
      for (const std::string_view line : invalid) {
        SCOPED_TRACE(line);
        SCOPED_TRACE(lines_after);
        std::string text;
        const std::initializer_list<std::string_view> pieces = {
            "{\"a\":", value, "}\n{\"a\":", value, "}\n\n", line, "\n"};
        for (const std::string_view each : pieces) text.append(each);
        for (std::size_t after = 0; after < lines_after; ++after) {
          text.append("{\"a\":").append(value).append("}\n");
        }
        const std::string cell(value[0] == '"' ? value.substr(1, value.size() - 2) : value);
        Seen expected{value[0] == '"' ? "t" : "i", {{cell}, {cell}, {std::nullopt}}};
        expected.rows.resize(3 + lines_after, {cell});
        const NdjsonTable table = read(text, {"a"});
        EXPECT_EQ(seen(table), expected);
        EXPECT_EQ(table.invalid_lines, 1U);
        EXPECT_EQ(table.first_invalid_line, 4U);  // the blank line counted
        const NdjsonTable passed_over = read(text, {"z"});
        EXPECT_EQ(passed_over.invalid_lines, 1U);
        EXPECT_EQ(passed_over.first_invalid_line, 4U);
      }
    }
  }
}

// Numbers of every length, in a member asked for and in one passed over, on lines read as the
// shape of the one before; a leading zero makes the line invalid wherever the number is.
TEST(NdjsonReader, ReadsNumbersOfEveryLengthOnLinesOfOneShape) {
  for (std::size_t digits = 1; digits <= 19; ++digits) {
    SCOPED_TRACE(digits);
    std::string number(digits, '2');
    number[0] = '1';
    const auto line = [&number](std::string_view b_prefix) {
      std::string out = "{\"a\":\"x\",\"b\":";
      out.append(b_prefix).append(number).append(",\"c\":").append(number).append("}\n");
      return out;
    };
    std::string text;
    for (const std::string_view prefix : {"", "", "", "0", ""}) text.append(line(prefix));
    for (const std::string_view key : {"b", "c"}) {
      const NdjsonTable table = read(text, {key});
      EXPECT_EQ(seen(table), (Seen{"i", {{number}, {number}, {number}, {std::nullopt}, {number}}}));
      EXPECT_EQ(table.first_invalid_line, 4U);
    }
    EXPECT_EQ(read(text, {"a"}).invalid_lines, 1U);
  }
}

// Lines of one shape with values of every length up to some KiB, so that lines begin and end at
// every place of the windows and parts the text is read in, among blank lines, lines of CR LF,
// of another shape and, after the first thousand, invalid ones (whose first one's number counts
// every line before it); the last has no line feed.
TEST(NdjsonReader, ReadsLinesWhereverTheyFallInALongText) {
  std::mt19937 random(7);
  std::string text;
  Rows expected;
  std::uint64_t invalid = 0;
  std::uint64_t first_invalid = 0;
  std::uint64_t line_number = 0;
  for (int line = 0; line < 3000; ++line) {
    const std::size_t length = random() % 4 == 0 ? random() % 6000 : random() % 40;
    const std::string value(length, static_cast<char>('a' + line % 26));
    const auto kind = random() % 20;
    if (kind == 0) {
      const auto blanks = random() % 8;
      for (std::size_t blank = 0; blank <= blanks; ++blank) text.append("\n");
      line_number += blanks + 1;
      continue;
    }
    ++line_number;
    if (kind == 1 && line >= 1000) {
      text.append("{\"a\":\"").append(value).append("\",\"b\":1\n");  // cut short
      expected.push_back({std::nullopt});
      ++invalid;
      if (first_invalid == 0) first_invalid = line_number;
      continue;
    }
    if (kind == 2) {
      text.append("{\"b\":2,\"a\":\"").append(value).append("\"}\n");
    } else {
      text.append("{\"a\":\"")
          .append(value)
          .append(kind == 3 ? "\",\"b\":1}\r\n" : "\",\"b\":1}\n");
    }
    expected.push_back({value});
  }
  text.append("{\"a\":\"end\",\"b\":1}");
  expected.push_back({"end"});
  scan_test::for_each_kernel([&] {
    const NdjsonTable table = read(text, {"a"});
    EXPECT_TRUE(seen(table) == (Seen{"t", expected}));
    EXPECT_EQ(table.invalid_lines, invalid);
    EXPECT_EQ(table.first_invalid_line, first_invalid);
    const NdjsonTable other = read(text, {"b"});
    EXPECT_EQ(other.row_count, expected.size());
    EXPECT_EQ(other.first_invalid_line, first_invalid);
  });
}

TEST(NdjsonReader, CutsLinesAsTheOtherEnginesDo) {
  const NdjsonTable table = read("\n \t \r\n{\"a\":1}\r\n\r\n{\"a\":2}", {"a", "b", "a"});
  EXPECT_EQ(table.row_count, 2U);
  EXPECT_EQ(seen(table), (Seen{"iti", {{"1", std::nullopt, "1"}, {"2", std::nullopt, "2"}}}));
  ASSERT_EQ(table.batch.columns.size(), 3U);
  EXPECT_EQ(table.batch.columns[1].name, "b");
  // A line that begins like the one before and runs on past its line feed is two lines.
  const NdjsonTable split = read("{\"a\":[1]}\n{\"a\":[1,\n2]}\n{\"a\": [\n]}\n{\"a\":[2]}", {"a"});
  EXPECT_EQ(
      seen(split),
      (Seen{"t",
            {{"[1]"}, {std::nullopt}, {std::nullopt}, {std::nullopt}, {std::nullopt}, {"[2]"}}}));
  EXPECT_EQ(split.invalid_lines, 4U);
  EXPECT_TRUE(read("", {"a"}).batch.columns[0].validity.empty());
  EXPECT_TRUE(read("{}", {}).batch.columns.empty());
  EXPECT_EQ(read("{}\n{}", {}).row_count, 2U);
}

TEST(NdjsonReader, LooksUpAnyNumberOfKeysOfAnyLength) {
  // Past a few keys the names are looked up by hash; every key must still be found.
  std::vector<std::string> names;
  std::string line = "{";
  for (int k = 0; k < 50; ++k) {
    names.push_back("key" + std::to_string(k));
    if (k != 0) line += ',';
    line += "\"key" + std::to_string(k) + "\":" + std::to_string(k);
  }
  line += ",\"" + std::string(100'000, 'x') + "\":\"long\"}";
  names.push_back(std::string(100'000, 'x'));
  std::vector<std::string_view> keys(names.begin(), names.end());
  keys.push_back("absent");
  const Seen got = seen(read_ndjson(line, keys));
  ASSERT_EQ(got.rows.size(), 1U);
  for (std::size_t k = 0; k < 50; ++k) EXPECT_EQ(got.rows[0][k], std::to_string(k));
  EXPECT_EQ(got.rows[0][50], "long");
  EXPECT_EQ(got.rows[0][51], std::nullopt);
}

TEST(NdjsonReader, ReadsTheCostlyShapesWhole) {
  // Deep nesting is a stack of brackets, never the call stack.
  const std::string deep =
      "{\"b\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + ",\"a\":1}";
  EXPECT_EQ(seen(read(deep, {"a"})).rows, (Rows{{"1"}}));
  const std::string deep_value =
      "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(seen(read(deep_value, {"a"})).rows[0][0]->size(), 200'000U);
  const std::string huge = "{\"a\":\"" + std::string(10'000'000, 'x') + "\"}";
  EXPECT_EQ(seen(read(huge, {"a"})).rows[0][0]->size(), 10'000'000U);
}

}  // namespace
