// The cracker's first stage on its own: what the split stores, read back through the walks, is
// each row's trimmed fields, on every kernel, wherever the bytes fall in a block, along the
// rows (a few columns) and down tiles (many).
#include "ingest/csv_split.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan_kernels.hpp"

namespace {

namespace csv = data_etl_engine::detail::csv;
using Rows = std::vector<std::vector<std::string>>;

// The fields the walk hands back, row by row; a short row has only the fields it stored.
template <typename Offset>
Rows walked(std::string_view text, const csv::SplitFields<Offset>& fields) {
  Rows rows(fields.rows);
  struct Collect {
    void enter(std::size_t) {}
    void field(std::size_t row, std::size_t begin, std::size_t end) {
      (*rows)[row].emplace_back(text.substr(begin, end - begin));
    }
    void ahead(std::size_t) {}
    void leave(std::size_t) {}
    Rows* rows;
    std::string_view text;
  };
  csv::for_each_field(fields, Collect{&rows, text});
  return rows;
}

struct Case {
  std::string name;
  std::string body;  // after a header line
  bool valid;
  Rows rows = {};
};

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<Case> cases() {
  const std::string far(300, ' ');
  std::vector<Case> list = {
      {"plain", "a,b\nc,d\n", true, {{"a", "b"}, {"c", "d"}}},
      {"no final line feed", "a,b\nc,d", true, {{"a", "b"}, {"c", "d"}}},
      {"quoted", "\"a\",\"b\"\n", true, {{"a", "b"}}},
      {"quoted empty", "\"\",\"\"\n\"\",x\n", true, {{"", ""}, {"", "x"}}},
      {"quotes around white space, quotes or a lone quote",
       "\" a \",\"\"\"b\"\"\",\",\"\xC3\xA9\"\n",
       true,
       {{"a", "b", "", "\xC3\xA9"}}},
      {"quoted empty last field before CRLF", "x,\"\"\r\n", true, {{"x", ""}}},
      {"empty fields", ",\n,\n", true, {{"", ""}, {"", ""}}},
      {"only quotes are peeled, never paired", "\"a\"\"\",b\"\n", true, {{"a", "b"}}},
      {"white space around fields", "  a , b \n", true, {{"a", "b"}}},
      {"a quote behind the line's white space", "\t\"a\",\"b\" \r\n", true, {{"a", "b"}}},
      {"blank lines are no rows", "\n \t\n\xE3\x80\x80\na,b\n\n", true, {{"a", "b"}}},
      {"CRLF like LF", "a,b\r\nc,d\r\n", true, {{"a", "b"}, {"c", "d"}}},
      {"an empty CRLF line is blank", "a,b\r\n\r\nc,d\r\n", true, {{"a", "b"}, {"c", "d"}}},
      {"short rows keep what they have",
       "a,b,c\nd\ne,f\n",
       true,
       {{"a", "b", "c"}, {"d"}, {"e", "f"}}},
      {"fields beyond the first row's are dropped",
       "a,b\nc,d,e,f\n",
       true,
       {{"a", "b"}, {"c", "d"}}},
      {"multi-byte characters at the edges",
       "\xC3\xA9t\xC3\xA9,\xE6\x9D\xB1\n",
       true,
       {{"\xC3\xA9t\xC3\xA9", "\xE6\x9D\xB1"}}},
      {"a field that starts far from the one before", "a," + far + "b\n", true, {{"a", "b"}}},
      {"invalid UTF-8 in a row", "a,\xC3\n", false},
      {"invalid UTF-8 in the header", "", false},
  };
  // Many columns, which the walk reads down tiles of rows, with a short row and a moved field.
  std::string wide;
  Rows wide_rows;
  for (std::size_t row = 0; row < 300; ++row) {
    std::vector<std::string> fields;
    const std::size_t width = row == 7 ? 5 : 40;
    for (std::size_t column = 0; column < width; ++column) {
      std::string field = std::to_string(row) + "." + std::to_string(column);
      if (column > 0) wide += ',';
      if (row == 9 && column == 3) wide += "  ";
      wide += field;
      fields.push_back(field);
    }
    wide += '\n';
    wide_rows.push_back(fields);
  }
  list.push_back({"forty columns down tiles of rows", wide, true, wide_rows});
  // Every field flagged, down tiles of rows: each starts past quotes of its own count, so no
  // field's start is another's.
  std::string quoted;
  Rows quoted_rows;
  for (std::size_t row = 0; row < 300; ++row) {
    std::vector<std::string> fields;
    for (std::size_t column = 0; column < 40; ++column) {
      fields.push_back(std::to_string(row) + "." + std::to_string(column));
      const std::string quotes((row * 7 + column) % 4 + 1, '"');
      if (column > 0) quoted += ',';
      quoted += quotes + fields.back() + quotes;
    }
    quoted += '\n';
    quoted_rows.push_back(fields);
  }
  list.push_back({"forty quoted columns down tiles of rows", quoted, true, quoted_rows});
  list.push_back({"many quoted empty fields",
                  repeated("\"\",", 9) + "\"\"\n",
                  true,
                  {std::vector<std::string>(10, "")}});
  return list;
}

TEST(CsvSplit, StoresEachRowsTrimmedFieldsOnEveryKernelAndAtEveryPlace) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    scan_test::for_each_kernel([&] {
      for (const std::size_t shift : scan_test::shifts()) {
        SCOPED_TRACE(shift);
        std::string header(shift + 1, 'h');
        if (c.name == "invalid UTF-8 in the header") header += '\xFF';
        const std::string text = header + "\n" + c.body;
        csv::SplitFields<std::uint32_t> fields;
        ASSERT_EQ(csv::split_fields(text, fields), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(walked(text, fields), c.rows);
        if (shift == 0) {
          // The wide offsets store the same.
          csv::SplitFields<std::uint64_t> wide;
          ASSERT_TRUE(csv::split_fields(text, wide));
          EXPECT_EQ(walked(text, wide), c.rows);
        }
      }
    });
  }
}

}  // namespace
