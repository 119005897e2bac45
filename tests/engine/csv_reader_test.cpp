#include "data_etl_engine/ingest/csv_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "csv_reader_model.hpp"
#include "scan_kernels.hpp"

namespace {

using namespace data_etl_engine;
using namespace data_etl_engine::ingest;

using Cell = std::optional<std::string>;  // nothing for a null
using Rows = std::vector<std::vector<Cell>>;

// The batch's cells row by row, as texts, with its column names first.
struct Seen {
  std::vector<std::string> names;
  Rows rows;
  bool operator==(const Seen&) const = default;
};

Seen seen(const CsvTable& table) {
  Seen out;
  const lakehouse::ColumnarBatch& batch = table.batch;
  out.rows.assign(batch.num_rows, {});
  for (const lakehouse::Column& column : batch.columns) {
    out.names.push_back(column.name);
    EXPECT_EQ(lakehouse::value_count(column.data), batch.num_rows) << column.name;
    EXPECT_EQ(column.validity.size(), batch.num_rows) << column.name;
    for (std::size_t row = 0; row < batch.num_rows; ++row) {
      if (!column.validity[row]) {
        out.rows[row].push_back(std::nullopt);
        continue;
      }
      std::visit(
          [&](const auto& data) {
            using Kind = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<Kind, lakehouse::Utf8>) {
              out.rows[row].push_back(std::string(data.values[row]));
            } else {
              out.rows[row].push_back(std::to_string(data.values[row]));
            }
          },
          column.data);
    }
  }
  return out;
}

CsvOptions texts_only(bool header = false, char delimiter = ',') {
  CsvOptions options;
  options.header = header;
  options.infer_types = false;
  options.delimiter = delimiter;
  return options;
}

// Records and fields as csv.reader gives them (run in Python for each text; blank records
// dropped), read without a header and as texts.
TEST(CsvReader, ReadsRecordsAndFieldsAsPythonsCsvDoes) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Rows rows;
  };
  const Case cases[] = {
      {"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no line feed at the end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"every line end", "a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a quoted delimiter", R"("Hong-Kong, China",x)", {{"Hong-Kong, China", "x"}}},
      {"a doubled quote", R"("a""b",c)", {{"a\"b", "c"}}},
      {"only a doubled quote", R"("""")", {{"\""}}},
      {"line ends inside quotes", "\"a\nb\r\nc\rd\",e", {{"a\nb\r\nc\rd", "e"}}},
      {"a quote inside an unquoted field", R"(a"b,c)", {{"a\"b", "c"}}},
      {"text after the closing quote", R"("b"c,d)", {{"bc", "d"}}},
      {"a quote after the closing one", R"("a"b"c)", {{"ab\"c"}}},
      {"a space before a quote", R"( "a",b)", {{" \"a\"", "b"}}},
      {"nothing trimmed", " a , b ", {{" a ", " b "}}},
      {"empty fields", ",\n,,\n", {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}},
      {"an empty quoted field", R"("",a)", {{std::nullopt, "a"}}},
      {"a delimiter at the very end", "a,", {{"a", std::nullopt}}},
      {"blank lines skipped", "\n\na\n\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"a quote left open runs to the end", "a\n\"b,c\nd", {{"a"}, {"b,c\nd"}}},
      {"a quote left open after a doubled one", R"("a"")", {{"a\""}}},
      {"a NUL byte", std::string_view("a\0b,c", 5), {{std::string("a\0b", 3), "c"}}},
      {"multi-byte characters",
       "\xC3\xA9,\"\xE6\x9D\xB1\xE4\xBA\xAC\"",
       {{"\xC3\xA9", "\xE6\x9D\xB1\xE4\xBA\xAC"}}},
  };
  // Blank lines before a case change nothing, and move its bytes over every place of a block
  // and across the scan's windows, in every kernel.
  scan_test::for_each_kernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const std::size_t shift : scan_test::shifts()) {
        const CsvTable table =
            read_csv(std::string(shift, '\n') + std::string(c.text), texts_only());
        ASSERT_EQ(seen(table).rows, c.rows) << "after " << shift << " line feeds";
        ASSERT_EQ(table.row_count, c.rows.size());
      }
      const std::string far = std::string(5000, '\n') + std::string(c.text);
      ASSERT_EQ(seen(read_csv(far, texts_only())).rows, c.rows) << "past the first window";
    }
  });
}

// Long texts whose records mostly share one shape, with every other shape strewn among them
// (quoted delimiters, doubled quotes, quoted line ends, text after a closing quote, CR LF and CR
// alone, blank lines, short and long records, a quote left open at the end): the reader's
// quick path for the common shape must hand over to the general one at each, and both must
// carry on across the scan's windows, as the model reads them.
TEST(CsvReader, ReadsLongTextsOfMixedShapesAsTheModelDoes) {
  constexpr std::string_view COMMON[] = {
      "12", "-7", "3.5", "abc", "", "\"q\"", "\xC3\xA9t\xC3\xA9"};
  constexpr std::string_view ODD[] = {"\"q,x\"", "\"a\"\"b\"", "\"l\nm\"", "\"b\"c",
                                      "a\"b",    "\"\"",       "\"\r\""};
  constexpr std::string_view ENDS[] = {"\n", "\n", "\n", "\n", "\r\n", "\r", "\n\n"};
  scan_test::for_each_kernel([&] {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 random(seed);
      const auto pick = [&random](const auto& from) { return from[random() % std::size(from)]; };
      std::string text;
      const std::size_t records = 2000 + random() % 6000;
      for (std::size_t record = 0; record < records; ++record) {
        const std::size_t width = random() % 40 == 0 ? 1 + random() % 6 : 4;
        for (std::size_t field = 0; field < width; ++field) {
          if (field != 0) text += ',';
          text += random() % 30 == 0 ? pick(ODD) : pick(COMMON);
        }
        text += random() % 20 == 0 ? pick(ENDS) : "\n";
      }
      if (seed % 3 == 0) text += "x,\"open\n,end";
      const csv_reader_model::Read model = csv_reader_model::read(text, ',', '"');
      const CsvTable table = read_csv(text, texts_only());
      ASSERT_EQ(table.row_count, model.records.size());
      const Rows rows = seen(table).rows;
      const std::size_t width = model.records[0].size();
      for (std::size_t r = 0; r < model.records.size(); ++r) {
        std::vector<Cell> expected;
        for (std::size_t column = 0; column < width; ++column) {
          const bool present =
              column < model.records[r].size() && !model.records[r][column].empty();
          expected.push_back(present ? Cell(model.records[r][column]) : std::nullopt);
        }
        ASSERT_EQ(rows[r], expected) << "record " << r << ", line " << model.record_lines[r];
      }
    }
  });
}

// Columns typed as they are read, over many thousands of rows: a column that widens after
// holding values is read again, and the room each column took at the start must not matter.
TEST(CsvReader, TypesLongColumnsThatWidenLate) {
  std::string text = "i,late_float,late_text,sparse\n";
  constexpr std::size_t ROWS = 30'000;
  for (std::size_t row = 0; row < ROWS; ++row) {
    text += std::to_string(row) + ',';
    text += row == ROWS - 2 ? "0.5" : std::to_string(row % 100);
    text += ',';
    text += row == 20'000 ? "x" : std::to_string(row);
    text += ',';
    text += row % 1000 == 0 ? "7" : "";
    text += "\n";
  }
  const CsvTable table = read_csv(text);
  ASSERT_EQ(table.row_count, ROWS);
  const auto& columns = table.batch.columns;
  ASSERT_EQ(columns.size(), 4U);
  const auto& ints = std::get<lakehouse::Int64>(columns[0].data).values;
  const auto& floats = std::get<lakehouse::Float64>(columns[1].data).values;
  const auto& texts = std::get<lakehouse::Utf8>(columns[2].data).values;
  const auto& sparse = std::get<lakehouse::Int64>(columns[3].data).values;
  ASSERT_EQ(ints.size(), ROWS);
  ASSERT_EQ(floats.size(), ROWS);
  ASSERT_EQ(texts.size(), ROWS);
  ASSERT_EQ(sparse.size(), ROWS);
  for (std::size_t row = 0; row < ROWS; ++row) {
    ASSERT_EQ(ints[row], static_cast<std::int64_t>(row));
    ASSERT_EQ(floats[row], row == ROWS - 2 ? 0.5 : static_cast<double>(row % 100));
    ASSERT_EQ(texts[row], row == 20'000 ? "x" : std::to_string(row));
    ASSERT_EQ(columns[3].validity[row], row % 1000 == 0) << row;
    if (row % 1000 == 0) {
      ASSERT_EQ(sparse[row], 7);
    }
  }
  for (std::size_t column = 0; column < 3; ++column) {
    EXPECT_EQ(std::count(columns[column].validity.begin(), columns[column].validity.end(), true),
              static_cast<std::ptrdiff_t>(ROWS));
  }
}

TEST(CsvReader, NamesTheColumnsByTheHeaderOrByTheirPlaces) {
  CsvOptions options = texts_only(true);
  const Seen named = seen(read_csv("id,,id\n1,2,3\n", options));
  EXPECT_EQ(named.names, (std::vector<std::string>{"id", "", "id"}));  // as written
  EXPECT_EQ(named.rows, (Rows{{"1", "2", "3"}}));
  EXPECT_EQ(seen(read_csv("\xEF\xBB\xBFname\nx\n", options)).names,
            std::vector<std::string>{"name"});  // the byte-order mark dropped
  const CsvTable only_header = read_csv("a,b\n", options);
  EXPECT_EQ(seen(only_header).names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(only_header.row_count, 0U);
  for (const std::string_view empty : {"", "\n\r\n", "\xEF\xBB\xBF"}) {
    const CsvTable table = read_csv(empty, options);
    EXPECT_TRUE(table.batch.columns.empty());
    EXPECT_EQ(table.batch.num_rows, 0U);
    EXPECT_EQ(table.problem.kind, CsvProblemKind::none);
  }
  EXPECT_EQ(seen(read_csv("x;y\n", texts_only(false, ';'))).names,
            (std::vector<std::string>{"col_1", "col_2"}));
}

// Columns asked for by name come in the text's order, every one of a name given twice; the
// others are read over (the records still settle their widths) and kept nowhere.
TEST(CsvReader, KeepsOnlyTheColumnsAskedFor) {
  CsvOptions options;
  options.columns = {"amount", "id"};
  std::string text = "id,name,amount,id\n";
  for (int row = 0; row < 5000; ++row) {
    text += std::to_string(row) + ",\"n, " + std::to_string(row) + "\",";
    text += std::to_string(row) + ".5," + std::to_string(-row) + "\n";
  }
  text += "9,x\n";  // short: the selected columns past its end are nulls
  const CsvTable table = read_csv(text, options);
  const Seen got = seen(table);
  EXPECT_EQ(got.names, (std::vector<std::string>{"id", "amount", "id"}));
  ASSERT_EQ(got.rows.size(), 5001U);
  EXPECT_EQ(got.rows[7], (std::vector<Cell>{"7", "7.500000", "-7"}));
  EXPECT_EQ(got.rows[5000], (std::vector<Cell>{"9", std::nullopt, std::nullopt}));
  EXPECT_TRUE(std::holds_alternative<lakehouse::Float64>(table.batch.columns[1].data));
  EXPECT_EQ(table.problem.kind, CsvProblemKind::ragged_rows);
  EXPECT_EQ(table.problem.line, 5002U);

  options.header = false;
  options.columns = {"col_2"};
  EXPECT_EQ(seen(read_csv("a,b,c\nd,e,f\n", options)).rows, (Rows{{"b"}, {"e"}}));
  // A name no column has is the caller's mistake, once there is a record to name them; a text
  // without records has nothing to ask of.
  options.header = true;
  options.columns = {"id", "nothing", "neither"};
  try {
    (void)read_csv("id,b\n1,2\n", options);
    ADD_FAILURE() << "no column is named nothing";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "read_csv: no column is named 'nothing', 'neither'");
  }
  EXPECT_TRUE(read_csv("\n", options).batch.columns.empty());
}

TEST(CsvReader, TypesAColumnByEveryValueInIt) {
  const CsvTable table = read_csv(
      "i,f,t,e,mixed,big\n"
      "1,1.5,a,,1,9223372036854775807\n"
      ",.5,,,2.5,9223372036854775808\n"
      "-3,5e-3,c,,x,1\n");
  const auto& columns = table.batch.columns;
  ASSERT_EQ(columns.size(), 6U);
  EXPECT_EQ(std::get<lakehouse::Int64>(columns[0].data).values,
            (std::vector<std::int64_t>{1, 0, -3}));
  EXPECT_EQ(columns[0].validity, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(std::get<lakehouse::Float64>(columns[1].data).values,
            (std::vector<double>{1.5, 0.5, 0.005}));
  EXPECT_TRUE(std::holds_alternative<lakehouse::Utf8>(columns[2].data));
  EXPECT_EQ(columns[2].validity, (std::vector<bool>{true, false, true}));
  // No value at all: text, every one null.
  EXPECT_TRUE(std::holds_alternative<lakehouse::Utf8>(columns[3].data));
  EXPECT_EQ(columns[3].validity, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(std::holds_alternative<lakehouse::Utf8>(columns[4].data));
  // Past int64, the column is floats.
  EXPECT_EQ(std::get<lakehouse::Float64>(columns[5].data).values,
            (std::vector<double>{9223372036854775807.0, 9223372036854775808.0, 1.0}));

  CsvOptions texts = texts_only(true);
  const CsvTable untyped = read_csv("n\n1\n2\n", texts);
  EXPECT_TRUE(std::holds_alternative<lakehouse::Utf8>(untyped.batch.columns[0].data));
  // A quoted number is a number, and nothing is trimmed: " 1" is text.
  const CsvTable quoted = read_csv("a,b\n\"1\", 1\n");
  EXPECT_TRUE(std::holds_alternative<lakehouse::Int64>(quoted.batch.columns[0].data));
  EXPECT_TRUE(std::holds_alternative<lakehouse::Utf8>(quoted.batch.columns[1].data));
}

TEST(CsvReader, SaysWhatItHadToDecideForTheCaller) {
  struct Case {
    std::string_view name;
    std::string_view text;
    CsvProblem problem;
    std::uint64_t rows;
  };
  const Case cases[] = {
      {"none", "a,b\n1,2\n", {}, 1},
      {"short and long rows", "a,b\n1\n1,2\n1,2,3\n", {CsvProblemKind::ragged_rows, 2, 4, 2}, 3},
      {"a ragged row after a quoted line end",
       "a,b\n\"x\ny\",1\r\nz\n",
       {CsvProblemKind::ragged_rows, 4, 13, 1},
       2},
      {"a quote left open", "a,b\n1,\"2\n3\n", {CsvProblemKind::unterminated_quote, 2, 6, 1}, 1},
      {"a ragged row before the open quote",
       "a,b\n1\n\"2\n",
       {CsvProblemKind::ragged_rows, 2, 4, 2},
       2},
      {"the open quote before the ragged rows' first",
       "a\n\"1,2\n3\n",
       {CsvProblemKind::unterminated_quote, 2, 2, 1},
       1},
      {"not UTF-8", "a\nb\r\nc\xFF\n", {CsvProblemKind::invalid_utf8, 3, 6, 0}, 0},
      {"a cut character", "a,\xE2\x82", {CsvProblemKind::invalid_utf8, 1, 2, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvTable table = read_csv(c.text);
    EXPECT_EQ(table.problem.kind, c.problem.kind);
    EXPECT_EQ(table.problem.line, c.problem.line);
    EXPECT_EQ(table.problem.byte, c.problem.byte);
    EXPECT_EQ(table.problem.count, c.problem.count);
    EXPECT_EQ(table.row_count, c.rows);
  }
  const CsvTable bad = read_csv("a,b\n1,2\n\xC0\xAF\n");
  EXPECT_TRUE(bad.batch.columns.empty());
  EXPECT_EQ(bad.batch.num_rows, 0U);
  // A short record's missing fields are nulls; a long record's extra ones are dropped.
  EXPECT_EQ(seen(read_csv("a,b\n1\n1,2,3\n", texts_only(true))).rows,
            (Rows{{"1", std::nullopt}, {"1", "2"}}));
}

// The text's UTF-8 is checked as it is read, so a bad sequence must be found wherever the
// reading meets it: far into a long text, inside a long quoted field that the reading passes over
// in one search, in the last bytes; and characters cut by where the reading's windows end are no
// fault. The problem is the same as when the text is checked before it is read.
TEST(CsvReader, FindsTextThatIsNotUtf8WhereverItLies) {
  std::string valid = "n,t\n";
  for (std::size_t record = 0; record < 6000; ++record) {
    valid += std::to_string(record) + ",x\xE2\x82\xACy\n";  // a three-byte character
  }
  const std::size_t quoted_at = valid.size();
  valid += "1,\"\n" + std::string(20000, 'q') + "\"\n";  // a line end sends it the long way
  for (std::size_t record = 0; record < 2000; ++record) valid += "3,plain\n";
  const std::size_t tail_at = valid.size();
  valid += "2,\xC3\xA9";
  const auto line_at = [&valid](std::size_t byte) {
    const std::string_view before = std::string_view(valid).substr(0, byte);
    return static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  };
  struct Case {
    std::string_view name;
    std::size_t byte;
    std::string_view bad;  // put in place of the bytes there
  };
  const Case cases[] = {
      {"a stray byte far in", valid.find("5123,") + 5, "\xFF"},
      {"a lone continuation byte after a character", valid.find("5124,") + 9, "\x82"},
      {"inside a long quoted field", quoted_at + 10000, "\xC0"},
      {"a character cut by the end of the text", tail_at + 2, "\xE2"},
  };
  scan_test::for_each_kernel([&] {
    const CsvTable read = read_csv(valid);
    EXPECT_EQ(read.problem.kind, CsvProblemKind::none);
    ASSERT_EQ(read.row_count, 8002U);
    EXPECT_EQ(std::get<lakehouse::Utf8>(read.batch.columns[1].data).values[5999], "x\xE2\x82\xACy");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string text = valid;
      text.replace(c.byte, c.bad.size(), c.bad);
      if (c.byte >= tail_at) text.resize(c.byte + c.bad.size());
      const CsvTable table = read_csv(text);
      EXPECT_EQ(table.problem.kind, CsvProblemKind::invalid_utf8);
      EXPECT_EQ(table.problem.byte, c.byte);
      EXPECT_EQ(table.problem.line, line_at(c.byte));
      EXPECT_EQ(table.row_count, 0U);
      EXPECT_TRUE(table.batch.columns.empty());
      // Whatever columns were asked for: the header is read before the text is known to be bad.
      CsvOptions missing;
      missing.columns = {"absent"};
      EXPECT_EQ(read_csv(text, missing).problem.kind, CsvProblemKind::invalid_utf8);
    }
    // A quote left open runs to the end of the text in one search, past every window.
    std::string open = valid + "\n4,\"\n" + std::string(20000, 'r');
    EXPECT_EQ(read_csv(open).problem.kind, CsvProblemKind::unterminated_quote);
    open[open.size() - 10000] = '\xFF';
    EXPECT_EQ(read_csv(open).problem.kind, CsvProblemKind::invalid_utf8);
    EXPECT_EQ(read_csv(open).problem.byte, open.size() - 10000);
  });
  CsvOptions missing;
  missing.columns = {"absent"};
  EXPECT_THROW(static_cast<void>(read_csv(valid, missing)), std::invalid_argument);
}

TEST(CsvReader, RefusesADelimiterAndQuoteItCannotTellApart) {
  for (const auto& [delimiter, quote] : std::initializer_list<std::pair<char, char>>{
           {',', ','}, {'\n', '"'}, {',', '\r'}, {'\xC3', '"'}, {',', '\x80'}}) {
    CsvOptions options;
    options.delimiter = delimiter;
    options.quote = quote;
    EXPECT_THROW(static_cast<void>(read_csv("a", options)), std::invalid_argument);
  }
  CsvOptions tab;
  tab.delimiter = '\t';
  tab.quote = '\'';
  tab.header = false;
  EXPECT_EQ(seen(read_csv("'a\tb'\tc", tab)).rows, (Rows{{"a\tb", "c"}}));
  // A NUL byte is a delimiter like any other, and the bytes past the text's end, which the scan
  // reads as zeros, are none.
  CsvOptions nul = texts_only();
  nul.delimiter = '\0';
  EXPECT_EQ(seen(read_csv(std::string_view("a\0b", 3), nul)).rows, (Rows{{"a", "b"}}));
  for (const std::size_t size : {1U, 63U, 64U, 65U, 200U}) {
    EXPECT_EQ(seen(read_csv(std::string(size, 'x'), nul)).rows, (Rows{{std::string(size, 'x')}}));
  }
}

// Every shape that costs a reader most, each in one pass: a million columns, one huge field,
// nothing but quotes, and nothing but line ends.
TEST(CsvReader, ReadsTheCostlyShapesWhole) {
  const std::string wide(999'999, ',');
  EXPECT_EQ(read_csv(wide, texts_only()).batch.columns.size(), 1'000'000U);
  const std::string huge = "\"" + std::string(10'000'000, 'x') + "\"";
  EXPECT_EQ(read_csv(huge, texts_only()).batch.num_rows, 1U);
  const std::string quotes(1'000'001, '"');
  const CsvTable all_quotes = read_csv(quotes, texts_only());
  EXPECT_EQ(all_quotes.batch.num_rows, 1U);
  EXPECT_EQ(std::get<lakehouse::Utf8>(all_quotes.batch.columns[0].data).values[0],
            std::string(500'000, '"'));
  EXPECT_EQ(read_csv(std::string(1'000'000, '\n'), texts_only()).batch.num_rows, 0U);
}

}  // namespace
