#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "commit_log_model.hpp"
#include "lakehouse/commit_log_reader.hpp"
#include "lakehouse/live_paths.hpp"

namespace {

using namespace data_etl_engine::lakehouse;
using Lines = std::vector<std::string_view>;
using Files = std::vector<std::string>;

// Holds the snapshot's fields as plain owning strings and integers, so that a result can be
// compared with literals and outlives the snapshot it came from.
struct Replayed {
  Files active_files;
  std::uint64_t total_size_bytes;
  std::uint64_t commit_version;
  std::string table_path;
};

// Runs the public entry point, replay_delta_log, with no plan given; the tests that fix run length
// and sharing call replay_log themselves.
Replayed replay(std::span<const std::string_view> lines) {
  const DeltaTableSnapshot snapshot = replay_delta_log(lines);
  // The paths are copied one by one into std::string because snapshot is a local that ends with
  // this return. Their order is kept, so the comparisons below check sorting as well as
  // membership.
  return {Files(snapshot.active_files.begin(), snapshot.active_files.end()),
          snapshot.total_size_bytes, snapshot.commit_version, snapshot.table_path};
}

// Checks the sample at both levels: first line by line against the typed actions, then as a whole.
// After the remove of part-00000 just part-00001 is live, yet both sizes stay in the total: 4096 +
// 8192 = 12288.
TEST(CommitLog, ReplaysTheSample) {
  // Each line reads into the action it spells; the replay applies them in order.
  const DeltaCommitAction actions[] = {
      {DeltaAddFile{"part-00000.snappy.parquet", 4096, 1730000000, true}, {}, {}},
      {DeltaAddFile{"part-00001.snappy.parquet", 8192, 1730000100, true}, {}, {}},
      {{}, DeltaRemoveFile{"part-00000.snappy.parquet", 1730000200}, {}},
  };
  // The index runs over the sample, not over actions, so a line added to the sample needs its
  // entry in actions too, or actions[i] reads past the end of the array.
  for (std::size_t i = 0; i < SAMPLE_DELTA_LOG.size(); ++i) {
    EXPECT_EQ(read_commit_action(SAMPLE_DELTA_LOG[i]), actions[i]) << "line " << i;
  }
  const auto snapshot = replay(SAMPLE_DELTA_LOG);
  EXPECT_EQ(snapshot.table_path, "s3://warehouse/events");
  EXPECT_EQ(snapshot.active_files, Files{"part-00001.snappy.parquet"});
  // The total sums what was ever added; a remove takes a file out of the live list but does not
  // subtract its size.
  EXPECT_EQ(snapshot.total_size_bytes, 12288U);
  EXPECT_EQ(snapshot.commit_version, 3U);
}

TEST(CommitLog, AppliesAddsAndRemovesInOrder) {
  struct Case {
    std::string_view name;
    Lines lines;
    Files files;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"empty log", {}, {}, 0},
      {"blank lines", {"", "  \t", "\xC2\xA0"}, {}, 0},
      {"empty object", {"{}"}, {}, 0},
      {"null add", {R"({"add":null})"}, {}, 0},
      {"same path twice counts twice",
       {R"({"add":{"path":"a","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"a","size_bytes":2,"modification_time_ms":0,"data_change":false}})"},
       {"a"},
       3},
      {"remove of a path never added, then an add",
       {R"({"remove":{"path":"a","deletion_timestamp_ms":5}})",
        R"({"add":{"path":"a","size_bytes":7,"modification_time_ms":0,"data_change":true}})"},
       {"a"},
       7},
      {"remove then re-add",
       {R"({"add":{"path":"a","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"remove":{"path":"a","deletion_timestamp_ms":5}})",
        R"({"add":{"path":"a","size_bytes":2,"modification_time_ms":0,"data_change":true}})"},
       {"a"},
       3},
      {"add and remove on one line: add first, whatever the member order",
       {R"({"remove":{"path":"a","deletion_timestamp_ms":5},"add":{"path":"a","size_bytes":4,"modification_time_ms":0,"data_change":true}})"},
       {},
       4},
      {"byte order: prefix first, upper case before lower case",
       {R"({"add":{"path":"b","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"ab","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"a","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"B","size_bytes":1,"modification_time_ms":0,"data_change":true}})"},
       {"B", "a", "ab", "b"},
       4},
      {"byte order past a long shared prefix",
       {R"({"add":{"path":"d/aaaaaaaaaaaaaaaa2","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"d/aaaaaaaaaaaaaaaa10","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"d/aaaaaaaaaaaaaaaa1","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"d/b","size_bytes":1,"modification_time_ms":0,"data_change":true}})"},
       {"d/aaaaaaaaaaaaaaaa1", "d/aaaaaaaaaaaaaaaa10", "d/aaaaaaaaaaaaaaaa2", "d/b"},
       4},
      {"escaped path is decoded",
       {R"({"add":{"path":"p\u00e9\"q","size_bytes":1,"modification_time_ms":0,"data_change":true}})"},
       {"pé\"q"},
       1},
      {"total saturates",
       {R"({"add":{"path":"a","size_bytes":18446744073709551615,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"b","size_bytes":2,"modification_time_ms":0,"data_change":true}})"},
       {"a", "b"},
       18446744073709551615ULL},
      {"total saturates over lines read apart",
       {R"({"add":{"path":"a","size_bytes":9223372036854775808,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"b","size_bytes":1,"modification_time_ms":0,"data_change":true}})",
        R"({"remove":{"path":"a","deletion_timestamp_ms":5}})",
        R"({"add":{"path":"c","size_bytes":9223372036854775807,"modification_time_ms":0,"data_change":true}})",
        R"({"add":{"path":"d","size_bytes":5,"modification_time_ms":0,"data_change":true}})"},
       {"b", "c", "d"},
       18446744073709551615ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto snapshot = replay(c.lines);
    EXPECT_EQ(snapshot.active_files, c.files);
    EXPECT_EQ(snapshot.total_size_bytes, c.total);
    EXPECT_EQ(snapshot.commit_version, 3U);
    EXPECT_EQ(snapshot.table_path, "s3://warehouse/events");
  }
}

// Each line below stands alone after a valid add of "base" (size 1); a valid line adds "x"
// with size 10 and removes "base", an invalid one changes nothing at all.
TEST(CommitLog, AcceptsOrRejectsEachLineWhole) {
  // The add that comes before each tested line. Its size of 1 differs from the 10 of "x", so the
  // total alone shows which adds were applied: 1 for just this one, 11 for both.
  constexpr std::string_view BASE =
      R"({"add":{"path":"base","size_bytes":1,"modification_time_ms":0,"data_change":true}})";
  // The line's own members, then the remove of "base" that a valid line applies.
  const auto with_remove = [](std::string_view members) {
    // The comma is written before the remove, so members must hold at least one member and must
    // not end in a comma itself; otherwise the line would be bad JSON for a reason the case does
    // not name.
    return "{" + std::string(members) + R"(,"remove":{"path":"base","deletion_timestamp_ms":2}})";
  };
  // Owns its line, since most lines are put together at run time by with_remove and the replay
  // takes only views of them.
  struct Case {
    std::string_view name;
    std::string line;
    bool valid;
  };
  // An invalid line still carries a well-formed remove of "base" in most cases, so a reader that
  // applied members as it met them would drop "base" and be caught. In the camel-case entry
  // sizeBytes counts as an unknown member and is skipped; the line fails because size_bytes is
  // then absent. A null add differs from a missing field: it is allowed alone, but here a second
  // add follows it, and the repeated name is what rejects the line.
  const Case cases[] = {
      {"plain",
       with_remove(
           R"("add":{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       true},
      {"surrounded by spaces, tab and no-break space",
       " \t\xC2\xA0{\"add\":{\"path\":\"x\",\"size_bytes\":10,\"modification_time_ms\":1,"
       "\"data_change\":true},\"remove\":{\"path\":\"base\",\"deletion_timestamp_ms\":2}} \xC2\xA0",
       true},
      {"other members at every level are skipped",
       R"({"protocol":{"v":[1,{"a":[[]]}]},"add":{"stats":{"n":[1,2]},"path":"x","partition_values":null,"size_bytes":10,"modification_time_ms":1,"data_change":true},"commitInfo":{"x":1},"remove":{"path":"base","deletion_timestamp_ms":2,"extra":"y"}})",
       true},
      {"valid commit_info",
       with_remove(
           R"("commit_info":{"version":3,"operation":"WRITE","timestamp_ms":9},"add":{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       true},
      {"add without data_change",
       with_remove(R"("add":{"path":"x","size_bytes":10,"modification_time_ms":1})"), false},
      {"quoted size",
       with_remove(
           R"("add":{"path":"x","size_bytes":"10","modification_time_ms":1,"data_change":true})"),
       false},
      {"size with a fraction",
       with_remove(
           R"("add":{"path":"x","size_bytes":10.0,"modification_time_ms":1,"data_change":true})"),
       false},
      {"size with an exponent",
       with_remove(
           R"("add":{"path":"x","size_bytes":1e1,"modification_time_ms":1,"data_change":true})"),
       false},
      {"negative size",
       with_remove(
           R"("add":{"path":"x","size_bytes":-10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"size above 2^64 - 1",
       with_remove(
           R"("add":{"path":"x","size_bytes":18446744073709551616,"modification_time_ms":1,"data_change":true})"),
       false},
      {"required member null",
       with_remove(
           R"("add":{"path":null,"size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"data_change as a number",
       with_remove(
           R"("add":{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":1})"),
       false},
      {"two add members",
       with_remove(
           R"("add":null,"add":{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"a field given twice",
       with_remove(
           R"("add":{"path":"x","path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"an unknown member given twice",
       with_remove(
           R"("add":{"path":"x","s":1,"s":2,"size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"commit_info without operation",
       with_remove(
           R"("commit_info":{"version":3,"timestamp_ms":9},"add":{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"camel-case member names are not recognised",
       with_remove(
           R"("add":{"path":"x","sizeBytes":10,"modification_time_ms":1,"data_change":true})"),
       false},
      {"add that is not an object", with_remove(R"("add":[])"), false},
      {"invalid value inside a skipped member", with_remove(R"("other":[1,2,})"), false},
      {"text after the document", R"({"remove":{"path":"base","deletion_timestamp_ms":2}} {})",
       false},
      {"document that is an array",
       R"([{"path":"x","size_bytes":10,"modification_time_ms":1,"data_change":true},{"path":"base","deletion_timestamp_ms":2}])",
       false},
      {"document that is a string", R"("remove")", false},
      {"unclosed string", R"({"remove":{"path":"base,"deletion_timestamp_ms":2}})", false},
      {"truncated", R"({"remove":{"path":"base","deletion_timestamp_ms":2})", false},
      {"invalid UTF-8 in a string",
       "{\"remove\":{\"path\":\"base\",\"deletion_timestamp_ms\":2},\"x\":\"\xFF\"}", false},
      {"carriage return after the document is JSON white space",
       "{\"add\":{\"path\":\"x\",\"size_bytes\":10,\"modification_time_ms\":1,\"data_change\":true}"
       ","
       "\"remove\":{\"path\":\"base\",\"deletion_timestamp_ms\":2}}\r",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list holds views of BASE and c.line, both of which outlive the call.
    const auto snapshot = replay(Lines{BASE, c.line});
    if (c.valid) {
      EXPECT_EQ(snapshot.active_files, Files{"x"});
      // 1 from "base" plus 10 from "x"; removing "base" leaves its byte in the total.
      EXPECT_EQ(snapshot.total_size_bytes, 11U);
    } else {
      EXPECT_EQ(snapshot.active_files, Files{"base"});
      EXPECT_EQ(snapshot.total_size_bytes, 1U);
    }
  }
}

// Gives the three records in one line, with their members in a different order from the struct
// fields, so a reader that went by position instead of name would fail here.
TEST(CommitLog, ReadsEachActionIntoItsTypedRecord) {
  const auto action = read_commit_action(
      R"( {"commit_info":{"timestamp_ms":9,"operation":"WRITE","version":3},"remove":{"path":"r","deletion_timestamp_ms":2},"add":{"data_change":false,"path":"a","size_bytes":10,"modification_time_ms":1}} )");
  // Stops the test here on failure, because the lines below dereference the optional.
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->add, (DeltaAddFile{"a", 10, 1, false}));
  EXPECT_EQ(action->remove, (DeltaRemoveFile{"r", 2}));
  EXPECT_EQ(action->commit_info, (DeltaCommitInfo{3, "WRITE", 9}));

  // A null record counts as absent, so the line is valid and yields an action with nothing in it.
  // That is not the same as nullopt, which the next two checks expect for a blank line and for a
  // record lacking its fields.
  EXPECT_EQ(read_commit_action(R"({"add":null})"), DeltaCommitAction{});
  EXPECT_EQ(read_commit_action("  "), std::nullopt);
  EXPECT_EQ(read_commit_action(R"({"add":{}})"), std::nullopt);
}

// A record without any one of its required members makes the whole line invalid.
TEST(CommitLog, RejectsARecordWithoutAnyOfItsRequiredMembers) {
  // Each member is a ready piece of JSON text, so that a record can be put together with any one
  // of them left out.
  struct Record {
    std::string_view name;
    std::vector<std::string_view> members;  // every one required
  };
  const Record records[] = {
      {"add",
       {R"("path":"p")", R"("size_bytes":1)", R"("modification_time_ms":2)",
        R"("data_change":true)"}},
      {"remove", {R"("path":"p")", R"("deletion_timestamp_ms":2)"}},
      {"commit_info", {R"("version":3)", R"("operation":"WRITE")", R"("timestamp_ms":9)"}},
  };
  for (const Record& record : records) {
    // The bound is inclusive on purpose. For add, with four members, left_out runs from 0 to 4: 0
    // to 3 each drop one and must be rejected, while 4 drops none and must be accepted, which
    // proves that the rejections come from the missing member and not from a badly built line.
    for (std::size_t left_out = 0; left_out <= record.members.size(); ++left_out) {
      std::string line = "{\"" + std::string(record.name) + "\":{";
      for (std::size_t i = 0; i < record.members.size(); ++i) {
        if (i == left_out) continue;
        // Puts a comma before each member except the first one written. Testing the last character
        // rather than i == 0 matters when member 0 is left out, since member 1 then comes first.
        if (line.back() != '{') line += ',';
        line += record.members[i];
      }
      line += "}}";
      SCOPED_TRACE(line);
      EXPECT_EQ(read_commit_action(line).has_value(), left_out == record.members.size());
    }
  }
}

// The reader against its model (a strict JSON parse plus the format's rules) on the corners of
// JSON: escapes, surrogates, numbers at the edges of their types, nesting, white space.
void expect_the_reader_to_agree_with_its_model() {
  constexpr std::string_view ADD =
      R"("add":{"path":"p","size_bytes":1,"modification_time_ms":2,"data_change":true})";
  const auto with = [&](std::string_view member) {
    return "{" + std::string(ADD) + "," + std::string(member) + "}";
  };
  struct Case {
    std::string_view name;
    std::string line;
    bool valid;
  };
  const Case cases[] = {
      {"escaped member names",
       R"({"\u0061dd":{"p\u0061th":"x","size_bytes":1,"modification_time_ms":2,"data_change":true}})",
       true},
      {"escapes in a path",
       R"({"add":{"path":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00","size_bytes":1,"modification_time_ms":2,"data_change":true}})",
       true},
      {"a lone high surrogate", with(R"("x":"\ud800")"), false},
      {"a lone low surrogate", with(R"("x":"\udc00")"), false},
      {"a high surrogate before a non-surrogate", with(R"("x":"\ud800\u0041")"), false},
      {"an unknown escape", with(R"("x":"\q")"), false},
      {"a short unicode escape", with(R"("x":"\u00g0")"), false},
      {"a raw control character", with("\"x\":\"a\tb\""), false},
      {"invalid UTF-8 in a name", with("\"\xC3\":1"), false},
      {"escaped NUL", with(R"("x":"\u0000")"), true},
      {"a name given twice once escaped", with(R"("x":1,"\u0078":2)"), false},
      {"the same name in different objects", with(R"("x":{"x":1},"y":{"x":{"x":[]}})"), true},
      {"a name given twice inside a skipped object", with(R"("x":{"y":1,"y":2})"), true},
      {"the same unknown name beside a record and inside it",
       R"({"s":1,"add":{"s":2,"path":"p","size_bytes":1,"modification_time_ms":2,"data_change":true}})",
       true},
      {"upper-case hex digits in escapes", with(R"("x":"\u00E9\uD83D\uDE00\u00Af")"), true},
      {"numbers of every kind",
       with(R"("x":[0,-0,1.5,-2e-3,1E+9,18446744073709551616,-9223372036854775809])"), true},
      {"a number too large for a double", with(R"("x":1e309)"), true},
      {"a negative number too large for a double", with(R"("x":-1.5E400)"), true},
      {"a number too small for a double", with(R"("x":1e-400)"), true},
      {"a fraction too large for a double", with(R"("x":1.5e999)"), true},
      {"a negative fraction too large for a double", with(R"("x":-2.5e400)"), true},
      {"a fraction just too large for a double", with(R"("x":0.5e309)"), true},
      {"a fraction that scales to the largest powers", with(R"("x":0.001e311)"), true},
      {"a mantissa that pushes past the largest", with(R"("x":1000e306)"), true},
      {"a fraction too small for a double", with(R"("x":-0.25e-400)"), true},
      {"zero with a huge exponent", with(R"("x":0.0e99999999999999999999)"), true},
      {"an exponent beyond 64 bits", with(R"("x":2e99999999999999999999)"), true},
      {"a negative exponent beyond 64 bits", with(R"("x":2e-99999999999999999999)"), true},
      {"leading zeros of a fraction against its exponent",
       with("\"x\":0." + std::string(400, '0') + "1e710"), true},
      {"leading zeros of a fraction that keep it in range",
       with("\"x\":0." + std::string(400, '0') + "1e400"), true},
      {"an integer of 400 digits", with("\"x\":" + std::string(400, '9')), true},
      {"an integer of 300 digits", with("\"x\":" + std::string(300, '9')), true},
      {"huge numbers inside arrays and nested objects",
       with(R"("stats":{"max":1e99999999999,"v":[1e309,-1e400,{"m":)" + std::string(400, '1') +
            "." + std::string(400, '2') + "}]}"),
       true},
      {"a huge number in an unsigned member",
       R"({"add":{"path":"p","size_bytes":1e309,"modification_time_ms":2,"data_change":true}})",
       false},
      {"309 nines, past the largest double", with("\"x\":" + std::string(309, '9')), true},
      {"ten to the 308th, written out", with("\"x\":1" + std::string(308, '0')), true},
      {"a leading zero", with(R"("x":01)"), false},
      {"a number run into another", with(R"("x":18-46744073709551616)"), false},
      {"a huge number run into another", with(R"("x":1e309-1)"), false},
      {"a minus zero before more zeros", with(R"("x":-0000000000000000000)"), false},
      {"a point without digits", with(R"("x":1.)"), false},
      {"a plus sign", with(R"("x":+1)"), false},
      {"literals", with(R"("x":[true,false,null])"), true},
      {"a misspelt literal", with(R"("x":nul)"), false},
      {"a trailing comma in an object", with(R"("x":{"a":1,})"), false},
      {"a trailing comma in an array", with(R"("x":[1,])"), false},
      {"mismatched brackets", with(R"("x":[1})"), false},
      {"deep nesting", with("\"x\":" + std::string(100'000, '[') + std::string(100'000, ']')),
       true},
      {"unclosed deep nesting", with("\"x\":" + std::string(100'000, '[')), false},
      {"JSON white space between tokens",
       "{ \"add\" :\t{\"path\"\r:\n\"p\" , \"size_bytes\":1,\"modification_time_ms\":2,"
       "\"data_change\":true } }",
       true},
      {"a no-break space between tokens", "{\"add\":\xC2\xA0null}", false},
      {"a byte-order mark", "\xEF\xBB\xBF{" + std::string(ADD) + "}", true},
      {"half a byte-order mark", "\xEF\xBB{" + std::string(ADD) + "}", false},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{" + std::string(ADD) + "}", false},
      {"a byte-order mark after the object", "{" + std::string(ADD) + "}\xEF\xBB\xBF", false},
      // The old reader, on nlohmann/json, took a NUL byte for the end of the text.
      {"a NUL byte after the object", "{" + std::string(ADD) + "}" + std::string(1, '\0') + "x",
       false},
      {"an empty name", with(R"("":1)"), true},
      {"size_bytes as the largest integer",
       R"({"add":{"path":"p","size_bytes":18446744073709551615,"modification_time_ms":2,"data_change":true}})",
       true},
      {"data_change as null",
       R"({"add":{"path":"p","size_bytes":1,"modification_time_ms":2,"data_change":null}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_commit_action(c.line);
    EXPECT_EQ(read.has_value(), c.valid);
    EXPECT_EQ(read, commit_log_model::read(c.line));
  }
}

// Runs the cases in whatever locale the process has at this point; the locale test further down
// repeats them with a comma as the separator.
TEST(CommitLog, ReadsExactlyTheLinesTheModelReads) { expect_the_reader_to_agree_with_its_model(); }

// Every structural fault at every place of an add, a remove and a commit_info line: each
// bracket, quote, colon and comma dropped, doubled or turned into another, a comma put before
// it, the line cut there, and text after the object. The reader must agree with its model
// (which trims and checks with code of its own) on every one.
TEST(CommitLog, AgreesWithItsModelOnEveryStructuralFault) {
  const std::string lines[] = {
      R"({"add":{"path":"a/b","size_bytes":12,"modification_time_ms":34,"data_change":true,"tags":{"k":[1,"v"]}}})",
      R"({"add":{"path":"a/b","size_bytes":12,"modification_time_ms":34,"data_change":true}})",
      R"({"remove":{"path":"a/b","deletion_timestamp_ms":5,"data_change":false}})",
      R"({"commit_info":{"version":7,"operation":"WRITE","timestamp_ms":9,"operation_parameters":{"mode":"Append"}}})",
      R"( {"add":null,"remove":{"path":"x","deletion_timestamp_ms":1}} )",
      R"({"add":{"path":"p","size_bytes":1,"modification_time_ms":2,"data_change":true,"partition_values":{ "d" : "2024-01-05","n":7,"t":true,"z":null}}})",
      R"({"add":{"path":"p","size_bytes":1,"modification_time_ms":2,"data_change":true,"partition_values":{"\"q":"a\"b","r":"\u00e9"}}})",
  };
  constexpr std::string_view STRUCTURE = "{}[]:,\"";
  std::size_t faults = 0;
  // Read by a fresh reader, and by one that has just read every valid line and, last, the one
  // the fault is in: it reads the lines of a shape it knows without the general reading.
  data_etl_engine::detail::CommitLogReader seasoned;
  const std::string* valid = nullptr;
  const auto expect_agreement = [&](const std::string& line) {
    ++faults;
    SCOPED_TRACE(line);
    const auto model = commit_log_model::read(line);
    ASSERT_EQ(read_commit_action(line), model);
    for (const std::string& other : lines) {
      static_cast<void>(data_etl_engine::detail::read_commit_action(seasoned, other));
    }
    ASSERT_TRUE(data_etl_engine::detail::read_commit_action(seasoned, *valid).has_value());
    ASSERT_EQ(data_etl_engine::detail::read_commit_action(seasoned, line), model);
  };
  for (const std::string& line : lines) {
    valid = &line;
    ASSERT_TRUE(read_commit_action(line).has_value()) << line;
    for (std::size_t at = 0; at < line.size(); ++at) {
      expect_agreement(line.substr(0, at));
      if (STRUCTURE.find(line[at]) == std::string_view::npos) continue;
      const std::string before = line.substr(0, at);
      const std::string after = line.substr(at + 1);
      expect_agreement(before + after);
      expect_agreement(before + line[at] + line[at] + after);
      expect_agreement(before + "," + line[at] + after);
      for (const char other : STRUCTURE) {
        if (other != line[at]) expect_agreement(before + other + after);
      }
    }
    for (const std::string_view tail : {"x", "}", ",", ",{}", "{}", " \xC2\xA0", "\xE2\x80x"}) {
      expect_agreement(line + std::string(tail));
    }
  }
  // And values in every form a reading of a known shape does not take itself, and some it does:
  // each a line with one value replaced (its first place), read fresh and by a reader that has
  // just read the line as it was.
  struct Variant {
    std::size_t line;
    std::string_view from;
    std::string_view to;
  };
  const Variant variants[] = {
      // The first line's known values, and its object of nested values.
      {0, "\"a/b\"", "\"a\\/b\""},
      {0, "\"a/b\"", "\"\xC3\xA9\""},
      {0, "\"a/b\"", "\"\xC3\""},
      {0, "\"a/b\"", "\"\""},
      {0, "\"a/b\"", "\"a\tb\""},
      {0, "\"a/b\"", "\"a\x01"},
      {0, "\"a/b\"", "\"a\xC3"},
      {0, "12", "012"},
      {0, "12", "0"},
      {0, "12", "-12"},
      {0, "12", "12.5"},
      {0, "12", "12e1"},
      {0, "12", "123456789012345"},
      {0, "12", "1234567890123456"},
      {0, "12", "18446744073709551615"},
      {0, "12", "18446744073709551616"},
      {0, "true", "false"},
      {0, "true", "tru"},
      {0, "true", "null"},
      {0, "[1,\"v\"]", "[1,\"v\",]"},
      {0, "[1,\"v\"]", "\"\xFF\""},
      // A number that ends a line's last record, fewer than 16 bytes from its end.
      {4, ":1}", ":0}"},
      {4, ":1}", ":7}"},
      {4, ":1}", ":012}"},
      {4, ":1}", ":-1}"},
      {4, ":1}", ":1.5}"},
      {4, ":1}", ":1e1}"},
      {4, ":1}", ":123456789012345}"},
      {4, ":1}", ":1234567890123456}"},
      {4, ":1}", ":18446744073709551615}"},
      {4, ":1}", ":1x}"},
      {4, ":1}", ":1 }"},
      // The values of an object the format does not know, whose names and structure a shape
      // keeps; last, a byte that stops a plain string or a misspelt literal where the run after
      // the value would begin.
      {5, "\"2024-01-05\"", "\"\""},
      {5, "\"2024-01-05\"", "\"\\u00e9\""},
      {5, "\"2024-01-05\"", "\"\xC3\xA9\""},
      {5, "\"2024-01-05\"", "\"\xC3\""},
      {5, "\"2024-01-05\"", "\"a\tb\""},
      {5, "\"2024-01-05\"", "\"2024"},
      {5, "\"2024-01-05\"", "7"},
      {5, "\"2024-01-05\"", "-1.5e3"},
      {5, "\"2024-01-05\"", "true"},
      {5, "\"2024-01-05\"", "tru"},
      {5, "\"2024-01-05\"", "truex"},
      {5, "\"2024-01-05\"", "nul"},
      {5, "\"2024-01-05\"", "{}"},
      {5, "\"2024-01-05\"", "[1,{\"a\":[]}]"},
      {5, "\"2024-01-05\"", "{\"a\":1,}"},
      {5, "7", "07"},
      {5, "7", "\"7\""},
      {5, "true", "false"},
      {5, "null", "true"},
      {5, "\"2024-01-05\"", "\"2024\x01"},
      {5, "\"2024-01-05\"", "\"2024\\"},
      {5, "\"t\":true", "\"t\":trux"},
      {5, "\"z\":null", "\"z\":nulx"},
      // A name and a value with escaped quotes, where a shape cut at the wrong quote would take
      // a number for the rest of the name.
      {6, R"(q":"a\"b")", R"(q":"a\"")"},
      {6, R"(q":"a\"b")", "1"},
      {6, R"(q":"a\"b")", R"(q":1)"},
  };
  for (const Variant& variant : variants) {
    valid = &lines[variant.line];
    std::string line = lines[variant.line];
    line.replace(line.find(variant.from), variant.from.size(), variant.to);
    expect_agreement(line);
  }
  EXPECT_GT(faults, 1000U);
}

// Sets a locale whose decimal separator is a comma for as long as it lives, as a program that
// embeds the library may; where the system has none installed, one is built with localedef.
class DecimalCommaLocale {
 public:
  // Copies the current locale's name into a string first, because a later setlocale call may
  // overwrite the text the pointer refers to. No step here reports failure: the constructor just
  // returns with the locale unchanged, and the caller must ask active().
  DecimalCommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
#ifdef _WIN32
    // Tries the names in turn and stops at the first one accepted; a refused name leaves the
    // locale as it was.
    for (const char* name : {"de-DE", "German_Germany.1252", "deu"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) return;
    }
#else
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
    // mkdtemp writes the folder's final name over the six X characters in place, so the path has
    // to be a writable string and not a temporary or a literal.
    std::string folder = (std::filesystem::temp_directory_path() / "locale_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return;
    // Recorded as soon as the folder exists, before anything is built in it, so the destructor
    // removes it even if a later step fails.
    folder_ = folder;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' 2>&1";
    // A result of -1 means that no process could be started. If localedef runs but fails, the
    // setlocale below finds no such locale, and active() then returns false.
    if (std::system(command.c_str()) == -1) return;
    // Has to come before setlocale, which looks for the new locale in the folder that LOCPATH
    // names.
    setenv("LOCPATH", folder.c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
  }
  // Puts the saved locale back before the folder that may hold the current one is deleted.
  ~DecimalCommaLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
#ifndef _WIN32
    unsetenv("LOCPATH");
    // folder_ is empty when an installed locale was used or no folder could be made, and then
    // there is nothing to delete.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
#endif
  }
  // Asks the C library for the separator in force instead of remembering which setlocale call
  // worked, so the answer holds for every way out of the constructor. The string_view makes this a
  // comparison of text, not of pointers.
  bool active() const { return std::string_view(std::localeconv()->decimal_point) == ","; }

 private:
  std::string saved_;
  std::string folder_;
};

// The C library's own number conversions read the locale's decimal separator; the reader's
// must not, or a comma locale reads numbers otherwise than its model.
TEST(CommitLog, ReadsNumbersTheSameUnderADecimalCommaLocale) {
  // Named, so that it lives to the end of the test; an unnamed temporary would restore the old
  // locale before the cases ran.
  const DecimalCommaLocale locale;
  // Without this check the test would pass on a system with no such locale while testing nothing
  // new.
  ASSERT_TRUE(locale.active()) << "no locale with a decimal comma could be set or built";
  expect_the_reader_to_agree_with_its_model();
}

// A line of very many members (100,000 here, 1.2 MB) is read in n log n time, including the
// check that no name comes twice (a sort of the names); a reader that searched a list per name
// would take minutes.
TEST(CommitLog, ReadsALineOfManyMembersAndFindsTheOneGivenTwice) {
  std::string members;
  // Each member ends in a comma, so add can follow directly and closes the list.
  for (int i = 0; i < 100'000; ++i) members += "\"m" + std::to_string(i) + "\":0,";
  const std::string add =
      R"("add":{"path":"x","size_bytes":1,"modification_time_ms":0,"data_change":true})";
  const auto valid = read_commit_action("{" + members + add + "}");
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(valid->add, (DeltaAddFile{"x", 1, 0, true}));
  // The same line with one name repeated, m99999, is rejected as a whole, although its add is
  // valid.
  EXPECT_EQ(read_commit_action("{" + members + "\"m99999\":1," + add + "}"), std::nullopt);
}

// Past the window of adds and removes after which the set keeps only its live paths' notes: a
// churn of a few files, then thousands of distinct adds, then the churn again among removes
// of those, some paths spelled with escapes, against a std::set. Windows of one note to the
// real one: the live set and the bytes added come out the same.
TEST(CommitLog, KeepsTheLiveSetPastTheWindow) {
  std::vector<std::string> texts;
  std::set<std::string> model;
  std::uint64_t total = 0;
  const auto add = [&](const std::string& path, bool escaped) {
    const std::string spelled = escaped ? R"(\u0064)" + path.substr(1) : path;
    texts.push_back(R"({"add":{"path":")" + spelled +
                    R"(","size_bytes":3,"modification_time_ms":1,"data_change":true}})");
    model.insert(path);
    total += 3;
  };
  const auto remove = [&](const std::string& path, bool escaped) {
    const std::string spelled = escaped ? R"(\u0064)" + path.substr(1) : path;
    texts.push_back(R"({"remove":{"path":")" + spelled + R"(","deletion_timestamp_ms":1}})");
    model.erase(path);
  };
  const auto churn = [&](std::size_t steps) {
    for (std::size_t i = 0; i < steps; ++i) {
      const std::string path = "d/churn-" + std::to_string(i % 3);
      i % 2 == 0 ? add(path, i % 5 == 0) : remove(path, i % 7 == 0);
    }
  };
  churn(3000);
  for (std::size_t i = 0; i < 2000; ++i) add("d/distinct-" + std::to_string(i), i % 3 == 0);
  for (std::size_t i = 0; i < 2000; i += 5) {
    remove("d/distinct-" + std::to_string(i), i % 2 == 0);
    churn(3);
  }
  churn(3001);
  const Lines lines(texts.begin(), texts.end());
  const Files expected(model.begin(), model.end());
  for (const std::size_t window : {std::size_t{1}, std::size_t{64}, std::size_t{1000},
                                   data_etl_engine::detail::LivePaths::WINDOW}) {
    SCOPED_TRACE(window);
    const DeltaTableSnapshot snapshot = data_etl_engine::detail::replay_delta_log(lines, window);
    EXPECT_EQ(Files(snapshot.active_files.begin(), snapshot.active_files.end()), expected);
    EXPECT_EQ(snapshot.total_size_bytes, total);
  }
  EXPECT_EQ(replay(lines).active_files, expected);
}

// Many paths, added, removed and added again in an interleaved order, against a plain ordered
// set. Ten paths at a time agree on the eight bytes after the prefix all of them share, and
// every fourth line spells its path with an escape, which the path given plainly must match.
TEST(CommitLog, KeepsTheLiveSetThroughManyAddsAndRemoves) {
  std::vector<std::string> texts;
  std::set<std::string> model;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::size_t n = (i * 7919) % 5000;
    std::string group = std::to_string(n / 10);
    group.insert(0, 4 - group.size(), '0');
    const std::string path =
        std::string(100, 'p') + "/" + group + "/shared/" + std::to_string(n % 10);
    const std::string spelled = i % 4 == 0 ? R"(\u0070)" + path.substr(1) : path;
    if (i % 3 == 2) {
      texts.push_back(R"({"remove":{"path":")" + spelled + R"(","deletion_timestamp_ms":1}})");
      model.erase(path);
    } else {
      texts.push_back(R"({"add":{"path":")" + spelled +
                      R"(","size_bytes":2,"modification_time_ms":1,"data_change":true}})");
      model.insert(path);
      total += 2;
    }
  }
  const Lines lines(texts.begin(), texts.end());
  const auto snapshot = replay(lines);
  EXPECT_EQ(snapshot.active_files, Files(model.begin(), model.end()));
  EXPECT_EQ(snapshot.total_size_bytes, total);
}

}  // namespace
