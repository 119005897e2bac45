#include "data_etl_engine/ingest/csv_cracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_cracker_model.hpp"
#include "data_etl_engine/text.hpp"
#include "scan_kernels.hpp"

namespace {

using namespace data_etl_engine;
using data_etl_engine::format_fixed;
using data_etl_engine::ingest::crack_csv;
using Columns = std::vector<std::vector<std::string_view>>;

// Reads the batch column by column, so the outer index is the column and the inner one the row.
// The results are views, so the text they refer to must outlive them. A column that is not Utf8
// makes std::get throw, which fails the test.
Columns columns_of(const lakehouse::ColumnarBatch& batch) {
  Columns columns;
  for (const lakehouse::Column& column : batch.columns) {
    const TextList& values = std::get<lakehouse::Utf8>(column.data).values;
    columns.emplace_back(values.begin(), values.end());
  }
  return columns;
}

// `data` with a blank line of `spaces` spaces after its first line, which moves the rows after it
// by that much against the blocks the rows are scanned in.
std::string moved_rows(std::string_view data, std::size_t spaces) {
  const std::size_t first_line_end = data.find('\n');
  if (first_line_end == std::string_view::npos) return std::string(data);
  return std::string(data.substr(0, first_line_end + 1)) + std::string(spaces, ' ') + "\n" +
         std::string(data.substr(first_line_end + 1));
}

TEST(CsvCracker, SplitsTheBuiltInSamples) {
  const auto sample = crack_csv("sample.csv", ingest::CRACK_SAMPLE_CSV);
  EXPECT_EQ(sample.target, "sample.csv");
  // The byte count covers the whole input, header included, while the row count below leaves the
  // header out.
  EXPECT_EQ(sample.byte_count, 104U);
  EXPECT_EQ(sample.row_count, 3U);
  EXPECT_EQ(sample.column_count, 4U);
  EXPECT_EQ(sample.batch.num_rows, 3U);
  EXPECT_EQ(columns_of(sample.batch), (Columns{{"1", "2", "3"},
                                               {"Reliance", "Tata", "Infosys"},
                                               {"500000.0", "450000.0", "800000.0"},
                                               {"Mumbai", "Pune", "Bangalore"}}));
  // Column names are numbered by position from 1; they do not come from the header line.
  const std::vector<std::string> names = {"col_1", "col_2", "col_3", "col_4"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(sample.batch.columns[i].name, names[i]);

  const auto demo = crack_csv("orders.csv", ingest::DEMO_ORDERS_CSV);
  EXPECT_EQ(demo.target, "orders.csv");
  EXPECT_EQ(demo.byte_count, 79U);
  EXPECT_EQ(demo.row_count, 3U);
  EXPECT_EQ(demo.column_count, 3U);
  EXPECT_EQ(columns_of(demo.batch), (Columns{{"101", "102", "103"},
                                             {"Reliance", "Tata", "HDFC"},
                                             {"50000.0", "75000.0", "25000.0"}}));
}

TEST(CsvCracker, FollowsTheLineFieldAndQuoteRules) {
  struct Case {
    std::string_view name;
    std::string_view data;
    Columns columns;
  };
  const Case cases[] = {
      {"trailing line feed adds no row", "h\na,b\nc,d\n", {{"a", "c"}, {"b", "d"}}},
      {"blank and white-space lines are skipped",
       "h\na,b\n\n \t\n\xC2\xA0\nc,d",
       {{"a", "c"}, {"b", "d"}}},
      {"CRLF like LF", "h\r\na,b\r\nc,d\r\n", {{"a", "c"}, {"b", "d"}}},
      {"lone carriage return is not a line end", "h\na\rb,c", {{"a\rb"}, {"c"}}},
      {"consecutive and trailing commas", "h\na,,b,", {{"a"}, {""}, {"b"}, {""}}},
      {"line without commas is one field", "h\nabc", {{"abc"}}},
      {"quoted field", "h\n\"Tata\",x", {{"Tata"}, {"x"}}},
      {"only quotes", "h\n\"\"\"\",x", {{""}, {"x"}}},
      {"every closing quote goes", "h\n\"a\"\",\"b\"\"\"", {{"a"}, {"b"}}},
      {"white space shields a quote", "h\nx, \"Tata\"", {{"x"}, {"\"Tata"}}},
      {"quotes inside stay", "h\na\"b", {{"a\"b"}}},
      {"quoted comma splits", "h\n\"a,b\"", {{"a"}, {"b"}}},
      {"fields trimmed with Unicode white space",
       "h\n\xE3\x80\x80"
       "a\xE2\x80\x89 , b\t",
       {{"a"}, {"b"}}},
      {"multi-byte text", "h\n東京,café", {{"東京"}, {"café"}}},
      // Plain first bytes, white space last: only the field's end marks it for trimming.
      {"white space after a plain start",
       "h\nab ,cd\t\nef\xC2\xA0,g \n",
       {{"ab", "ef"}, {"cd", "g"}}},
      {"first row decides the columns", "h\na,b\nc,d,e,f", {{"a", "c"}, {"b", "d"}}},
      {"short rows give empty values",
       "h\na,b,c,d\ne,f",
       {{"a", "e"}, {"b", "f"}, {"c", ""}, {"d", ""}}},
      {"header is only consumed", "x,y,z,w,v\n1", {{"1"}}},
      {"blank header", "\n1,2", {{"1"}, {"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan_test::for_each_kernel([&] {
      // A blank line of spaces after the header moves every separator, quote and multi-byte
      // character of the rows through every place of a block and across block ends (the
      // blocks are counted from the rows' start); neither it nor a longer header changes
      // anything.
      for (const std::size_t shift : scan_test::shifts()) {
        SCOPED_TRACE(shift);
        const std::string data = std::string(shift % 3, 'h') + moved_rows(c.data, shift);
        const auto result = crack_csv("t", data);
        const Columns columns = columns_of(result.batch);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(result.column_count, c.columns.size());
        EXPECT_EQ(result.row_count, c.columns.empty() ? 0 : c.columns[0].size());
        EXPECT_EQ(result.batch.num_rows, result.row_count);
        EXPECT_EQ(result.byte_count, data.size());
      }
    });
  }
}

// Many rows, so that the arrays the split fills grow past their first guess, with a long
// header, wide fields and a few odd rows on the way.
TEST(CsvCracker, KeepsEveryRowOfALargeInput) {
  std::string data = "id,name\n";
  Columns expected(3);
  std::vector<std::string> texts;
  // Exactly three texts are stored per row, so the vector never has to grow.
  texts.reserve(3 * 20000);
  for (int row = 0; row < 20000; ++row) {
    const std::string id = std::to_string(row);
    const std::string name = row % 97 == 0 ? std::string(300, 'w') : "n" + id;
    // Each fiftieth row has the awkward form: a quoted middle field between spaces, a no-break
    // space before the x and a CRLF ending. The last field still comes out as "x", since the
    // carriage return goes when the line is trimmed and the no-break space when the field is.
    data += row % 50 == 0 ? id + ", \"" + name + "\" ,\xC2\xA0x\r\n" : id + "," + name + ",y\n";
    // Adds twenty white-space lines in total; none may count as a row, so the result stays at
    // 20000.
    if (row % 1000 == 0) data += "   \n";
    texts.push_back(id);
    // White space shields the quotes of a middle field: they stay.
    texts.push_back(row % 50 == 0 ? "\"" + name + "\"" : name);
    texts.push_back(row % 50 == 0 ? "x" : "y");
  }
  // The views are taken only after texts is complete, because a vector that grows moves its
  // strings and can leave views of them dangling. Texts 0, 1 and 2 of a row go to columns 0, 1 and
  // 2.
  for (std::size_t i = 0; i < texts.size(); ++i) expected[i % 3].push_back(texts[i]);
  scan_test::for_each_kernel([&] {
    const auto result = crack_csv("t", data);
    EXPECT_EQ(result.row_count, 20000U);
    EXPECT_EQ(columns_of(result.batch), expected);
  });
}

// Rows of every length after a first row of many columns: the padding of a short row is an
// empty text in each column it lacks, whatever stood before it (quotes, white space, a blank
// line, a row longer than the first), across block ends and through the arrays' growth.
TEST(CsvCracker, PadsShortRowsAfterAnyRow) {
  using scan_test::repeat;
  struct Case {
    std::string_view name;
    std::string data;
  };
  const Case cases[] = {
      {"a wide first row of empty fields, then rows of one",
       "h\n" + repeat(",", 300) + "\n" + repeat("x\n", 200)},
      {"short rows after quoted and spaced fields",
       "h\na,b,c,d,e\n\"q\",\" r \"\n  s  \n\n\"t\",u,v,w,x,y,z\n\"\"\n,\n"},
      {"a short row right after a blank line", "h\na,b,c\n\n \nd\n\n\"e\",f"},
      {"rows of every length up to the first", "h\n" + repeat("1,", 99) + "1\n" +
                                                   [&] {
                                                     std::string rows;
                                                     for (std::size_t n = 1; n <= 100; ++n)
                                                       rows += repeat("v,", n - 1) + " \"v\"\n";
                                                     return rows;
                                                   }()},
      {"a last row without a line feed", "h\na,b,c\nd"},
      {"fields that start about as far as a byte can tell from the one before",
       [&] {
         std::string rows = "h\na,b\n";
         for (std::size_t gap = 250; gap <= 260; ++gap) {
           rows += 'x';
           rows += std::to_string(gap);
           rows += ',';
           rows += std::string(gap, ' ');
           rows += "y\n";
         }
         return rows;
       }()},
      // A quoted field's first and last inner bytes are where a fast path ends its look.
      {"quoted fields whose first or last inner byte is special",
       "h\n\"\xC3\xA9x\",\"x\xC3\xA9\",\" x\",\"x "
       "\",\",x\",\"x,\",\"\"\"x\",\"x\"\"\",\"\t\",\"\xE2\x80\x80y\xE2\x80\x80\"\n"
       "\"\",\" \",\"\xC2\xA0\",\"a\"b\",\"\\\",\"\xF0\x9F\x98\x80\",\"\r\",z\n"},
      {"fields that start far from the one before",
       "h\na,b\n" + std::string(300, ' ') + "c\n" + std::string(70000, ' ') + "d"},
      // Wide batches are built a few hundred rows at a time; what a row carries over to the
      // next (where its last field ends, how many fields moved) must cross those edges too.
      {"a thousand rows of plain, moved, far and short fields, 40 columns wide",
       [&] {
         std::string rows = "h\n" + repeat("a,", 39) + "b\n";
         for (std::size_t row = 1; row < 1000; ++row) {
           switch (row * 7 % 11) {
             case 0:
               rows += " e , \"f\",g,h\n";
               break;
             case 1:
               rows += "i\n";
               break;
             case 2:
               rows += std::string(260, ' ') + "j,k," + std::string(300, ' ') + "l,m\n";
               break;
             case 3:
               rows += "n,o\n\n";
               break;
             case 4:
               rows += repeat("p, q ,", 25) + "r\n";
               break;
             default:
               rows += std::to_string(row) + repeat(",v", 39) + "\n";
           }
         }
         return rows;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Columns expected = csv_cracker_model::crack(c.data);
    scan_test::for_each_kernel([&] {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        SCOPED_TRACE(shift);
        const std::string data = moved_rows(c.data, shift);
        const auto result = crack_csv("t", data);
        EXPECT_EQ(columns_of(result.batch), expected);
        EXPECT_EQ(result.row_count, expected.empty() ? 0 : expected[0].size());
      }
    });
  }
}

TEST(CsvCracker, InputWithoutRowsGivesAnEmptyBatch) {
  struct Case {
    std::string_view name;
    std::string_view data;
  };
  // Invalid UTF-8 rejects the whole input, not just the row it is in: `2,3` is well formed but is
  // lost with the row before it. A bad byte in the header, or a character cut short at the end,
  // has the same effect.
  const Case cases[] = {
      {"empty", ""},
      {"header only", "a,b,c"},
      {"header and line feed", "a,b,c\n"},
      {"only blank lines after the header", "a\n\n  \r\n\t"},
      {"invalid UTF-8", "h\n1,\xFF\n2,3"},
      {"invalid UTF-8 in the header", "h\xFF\n1,2"},
      {"truncated UTF-8 at the end", "h\n1,2\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = crack_csv("t", c.data);
    EXPECT_EQ(result.row_count, 0U);
    EXPECT_EQ(result.column_count, 0U);
    EXPECT_TRUE(result.batch.columns.empty());
    EXPECT_EQ(result.batch.num_rows, 0U);
    // The size is reported even when the input is rejected or has no rows.
    EXPECT_EQ(result.byte_count, c.data.size());
    EXPECT_GE(result.duration_ms, 0.01);
  }
  // The duration floor keeps the divisor above zero, so zero bytes give exactly 0.0 and not a NaN.
  EXPECT_EQ(crack_csv("t", "").throughput_mb_s, 0.0);
}

// Worked figures: the samples at the 0.01 ms floor, an empty input, one MiB in one second.
TEST(CsvCracker, ThroughputIsTheInputInMebibytesOverTheDuration) {
  struct Case {
    std::string_view name;
    std::uint64_t bytes;
    double duration_ms;
    std::string_view shown;  // to two decimals, as the reports print it
  };
  // For the first case, 104 / 1048576 is about 0.0000992 MiB, and 0.01 ms is 0.00001 s, which
  // gives 9.918 and prints as 9.92.
  const Case cases[] = {
      {"the crack sample at the floor", 104, ingest::MIN_DURATION_MS, "9.92"},
      {"the demo sample at the floor", 79, ingest::MIN_DURATION_MS, "7.53"},
      {"nothing", 0, ingest::MIN_DURATION_MS, "0.00"},
      {"one MiB in a second", 1048576, 1000.0, "1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_fixed(ingest::throughput_mb_s(c.bytes, c.duration_ms), 2), c.shown);
  }
  const auto result = crack_csv("t", ingest::CRACK_SAMPLE_CSV);
  EXPECT_GE(result.duration_ms, ingest::MIN_DURATION_MS);
  // The measured duration varies between runs, so the expected figure is recomputed from the
  // reported one; the same inputs to the same function allow exact equality.
  EXPECT_EQ(result.throughput_mb_s, ingest::throughput_mb_s(104, result.duration_ms));
}

}  // namespace
