// A strict reader for commit-log lines, written for this one format: it reads the JSON text
// straight into the typed actions, checking the grammar as it goes (strings with their
// escapes and UTF-8, numbers, literals, nesting), and skips members it does not know by
// scanning past their values. It builds no value tree, never recurses (nesting of skipped
// values is a stack of bracket bytes), and finds a member given twice by sorting the names of
// each object once, so a line of n members costs n log n, never n squared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

namespace data_etl_engine::lakehouse {

// What one valid line asks for. The texts keep their capacity from line to line, so reading
// a path allocates nothing once they have grown.
struct LineActions {
  bool has_add = false;
  bool has_remove = false;
  bool has_commit_info = false;
  DeltaAddFile add;
  DeltaRemoveFile remove;
  DeltaCommitInfo commit_info;
};

class CommitLogReader {
 public:
  // Reads one line that has been trimmed of white space; false when it is not exactly one
  // JSON object (JSON white space may follow it) that keeps every rule of the format.
  [[nodiscard]] bool read(std::string_view line, LineActions& actions);

 private:
  enum class Record { Action, Add, Remove, CommitInfo };

  bool object(Record record, LineActions& actions);
  bool member_value(Record record, int member, LineActions& actions);
  bool skip_value();
  bool string(std::string_view& text);
  bool skip_string();
  bool number(bool& is_unsigned, std::uint64_t& value);
  bool literal(std::string_view word);
  void skip_white_space() noexcept;
  bool names_are_unique(std::size_t first) noexcept;

  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::string decoded_;                // a string with escapes, as read last
  const char* decoded_end_ = nullptr;  // where the text after the last escape begins
  std::string names_;                  // the names of the members an object does not know
  std::vector<std::pair<std::size_t, std::size_t>> name_spans_;  // into names_
  std::vector<char> brackets_;  // the closing brackets of the values being skipped
};

}  // namespace data_etl_engine::lakehouse
