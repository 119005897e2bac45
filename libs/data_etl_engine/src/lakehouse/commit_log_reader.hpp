// A strict reader for commit-log lines: a JSON cursor (detail/json_cursor.hpp) walks the text
// over the marks the scan kernels made of it, and the format, one table of the members each record
// knows, says where each value goes, of which JSON type, and whether it must be there. Members it
// does not know are skipped, checked but thrown away. It builds no value tree, and finds a member
// given twice by sorting the names of each object once, so a line of n members costs n log n, never
// n squared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/detail/json_cursor.hpp"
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

  // The records of a line: the line's own object and the three it may hold.
  enum class Record { Action, Add, Remove, CommitInfo };

 private:
  bool object(Record record, LineActions& actions);
  bool names_are_unique(std::size_t first) noexcept;

  detail::JsonCursor json_;
  std::string names_;  // the names of the members an object does not know
  std::vector<std::pair<std::size_t, std::size_t>> name_spans_;  // into names_
};

}  // namespace data_etl_engine::lakehouse
