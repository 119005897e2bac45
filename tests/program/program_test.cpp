#include "program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A sink that takes `room` bytes and then fails, as a full disk or a closed pipe does.
class FailingSink final : public brannoway_lakehouse::OutputSink {
 public:
  FailingSink(std::size_t room, brannoway_lakehouse::WriteFailure failure)
      : room_(room), failure_(std::move(failure)) {}
  std::optional<brannoway_lakehouse::WriteFailure> write(std::string_view bytes) override {
    ++writes;
    const std::size_t taken = std::min(room_, bytes.size());
    text += bytes.substr(0, taken);
    room_ -= taken;
    if (taken == bytes.size()) return std::nullopt;
    return failure_;
  }
  std::string text;
  int writes = 0;

 private:
  std::size_t room_;
  brannoway_lakehouse::WriteFailure failure_;
};

// The first failed write ends the run: nothing is formatted or run after it, a reader that has
// gone ends it quietly with 0, and any other failure is reported with status 1.
TEST(Run, StopsAtTheFirstFailedWrite) {
  const brannoway_lakehouse::WriteFailure full{false, "No space left on device"};
  const brannoway_lakehouse::WriteFailure gone{true, "Broken pipe"};
  const std::string full_message =
      "Error: cannot write to standard output: No space left on device\n";
  struct Case {
    std::string_view name;
    std::vector<std::string_view> args;
    std::size_t room;
    brannoway_lakehouse::WriteFailure failure;
    int status;
    std::string err;
    int writes;  // how often the program tried to write standard output
  };
  const Case cases[] = {
      // Without the stop, these would format all 10^8 rows.
      {"whole sheet, disk full", {"sheet", "--limit", "100000000"}, 0, full, 1, full_message, 1},
      {"whole sheet, reader gone", {"sheet", "--limit", "100000000"}, 5000, gone, 0, "", 1},
      {"sheet, full after some rows",
       {"sheet", "-l", "100000000"},
       3'000'000,
       full,
       1,
       full_message,
       3},
      {"short sheet", {"sheet"}, 10, full, 1, full_message, 1},
      {"demo, full at once", {"demo"}, 0, full, 1, full_message, 1},
      // The header goes out before the first engine runs, each section before the next.
      {"demo, full in the first section", {"demo"}, 350, full, 1, full_message, 2},
      {"demo, reader gone", {}, 0, gone, 0, "", 1},
      {"mcp", {"mcp"}, 0, full, 1, full_message, 1},
      {"help", {"--help"}, 0, full, 1, full_message, 1},
      {"version", {"--version"}, 3, full, 1, full_message, 1},
      {"version, reader gone", {"-V"}, 0, gone, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingSink out(c.room, c.failure);
    brannoway_lakehouse::StringSink err;
    EXPECT_EQ(brannoway_lakehouse::run(c.args, false, out, err), c.status);
    EXPECT_EQ(err.text, c.err);
    EXPECT_EQ(out.writes, c.writes);
    EXPECT_EQ(out.text.size(), c.room) << "what fitted was written";
  }
}

// Standard error failing changes nothing but what can be read: the status still tells.
TEST(Run, KeepsItsStatusWhenStandardErrorFails) {
  const brannoway_lakehouse::WriteFailure closed{false, "Bad file descriptor"};
  struct Case {
    std::string_view name;
    std::vector<std::string_view> args;
    std::size_t out_room;
    int status;
  };
  const Case cases[] = {
      {"usage error", {"frobnicate"}, 0, 2},
      {"output failed too", {"ticks"}, 0, 1},
      {"success", {"ticks"}, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingSink out(c.out_room, closed);
    FailingSink err(0, closed);
    EXPECT_EQ(brannoway_lakehouse::run(c.args, false, out, err), c.status);
  }
}

}  // namespace
