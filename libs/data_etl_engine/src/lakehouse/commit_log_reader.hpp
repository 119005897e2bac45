// A strict reader for commit-log lines: a JSON tokenizer (detail/json_tokenizer.hpp) walks the text
// over the marks the scan kernels made of it, and the format, one table of the members each record
// knows, says where each value goes, of which JSON type, and whether it must be there. Members it
// does not know are skipped, checked but thrown away. It builds no value tree, and finds a member
// given twice by sorting the names of each object once, so a line of n members costs n log n, never
// n squared. A reader keeps the shapes of the last few lines it read so (the bytes between their
// values), and reads a line of one of them by comparing those bytes and reading only its values,
// in one pass; a line that differs anywhere is read the general way from the start, so a line
// costs at most two readings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "detail/json_tokenizer.hpp"

namespace data_etl_engine::detail {

// A text of a line: a view of the line itself when the text has no escapes, as most have, or
// else of its own decoded copy. So reading a line copies only what it must decode, and the copy
// keeps its capacity from line to line.
class LineText {
 public:
  LineText() = default;
  LineText(const LineText&) = delete;  // its view may be of its own copy
  LineText& operator=(const LineText&) = delete;

  [[nodiscard]] std::string_view view() const noexcept { return view_; }
  // Whether the view is of the line read, which then must outlive it.
  [[nodiscard]] bool of_line() const noexcept { return of_line_; }

  void set(std::string_view text, bool of_line) {
    of_line_ = of_line;
    if (of_line) {
      view_ = text;
    } else {
      copy_.assign(text);
      view_ = copy_;
    }
  }

 private:
  std::string_view view_;
  std::string copy_;
  bool of_line_ = true;
};

// What one valid line asks for: the actions of delta_iceberg_manifest.hpp, with their texts
// as LineText.
struct LineActions {
  bool has_add = false;
  bool has_remove = false;
  bool has_commit_info = false;
  struct {
    LineText path;
    std::uint64_t size_bytes = 0;
    std::uint64_t modification_time_ms = 0;
    bool data_change = false;
  } add;
  struct {
    LineText path;
    std::uint64_t deletion_timestamp_ms = 0;
  } remove;
  struct {
    std::uint64_t version = 0;
    LineText operation;
    std::uint64_t timestamp_ms = 0;
  } commit_info;
};

class CommitLogReader {
 public:
  // Reads one line that has been trimmed of white space; false when it is not exactly one
  // JSON object (JSON white space may follow it) that keeps every rule of the format. The
  // texts of `actions` may view `line`.
  [[nodiscard]] bool read(std::string_view line, LineActions& actions);

  // The records of a line: the line's own object and the three it may hold.
  enum class Record { Action, Add, Remove, CommitInfo };

 private:
  // What reading an object has found so far: the known members seen (a bit each), the member
  // likely to come next, and whether the closing brace has been read.
  struct ObjectRead {
    unsigned seen;
    std::size_t guess;
    bool closed;
  };

  template <Record R>
  bool object(LineActions& actions);
  template <Record R>
  bool members_in_order(LineActions& actions, ObjectRead& read);
  template <Record R>
  bool other_members(LineActions& actions, ObjectRead& read);
  bool after_value(bool& closed) noexcept;
  template <std::size_t I>
  bool member_value(LineActions& actions);
  bool names_are_unique(std::size_t first) noexcept;
  void unknown_spans(const char* begin, const char* end);

  // A shape of line: the bytes before each of its values, with the value's member (a member the
  // format does not know has an index past the table's), the bytes after the last value, and
  // the actions such a line holds. A line of the shape and valid values is valid as the line it
  // was learnt from was: the names, the structure and the white space are the same bytes.
  struct Gap {
    std::size_t at;  // in bytes
    std::size_t size;
    std::size_t member;
    // A run of at most 32 bytes is also kept as `pattern`, padded, with a bit for each of its
    // bytes in `mask`, for a line with 32 bytes left to be compared as two vectors, with no
    // branch on the run's size.
    std::uint32_t mask = 0;
    alignas(16) std::array<char, 32> pattern{};
  };
  struct Shape {
    std::string bytes;
    std::vector<Gap> gaps;
    bool has_add = false;
    bool has_remove = false;
    bool has_commit_info = false;
  };
  // Where each value of the line being read lies, and its member, as the general reading finds
  // them.
  struct Span {
    const char* begin;
    const char* end;
    std::size_t member;
  };
  bool read_shaped(std::string_view line, LineActions& actions);
  bool unknown_value(std::string_view line, const char*& at);
  static bool same_run(const Gap& gap, const Shape& shape, const char* at,
                       const char* end) noexcept;
  template <std::size_t I>
  static bool shaped_value(const char*& at, const char* end, LineActions& actions) noexcept;
  void learn(std::string_view line, const LineActions& actions);

  // A log's lines mostly have one of a few shapes (an add, an add with partition values, a
  // remove, a commit's information): the last few learnt, tried from the one that served last.
  static constexpr std::size_t SHAPES = 4;
  std::array<Shape, SHAPES> shapes_;
  std::size_t shapes_learnt_ = 0;
  std::size_t next_shape_ = 0;  // the one the next line learnt replaces
  std::size_t last_shape_ = 0;  // the one that read the last line of a shape
  // How many steps (a run and the value after it) each two shapes share from the start.
  std::array<std::array<std::size_t, SHAPES>, SHAPES> shared_steps_{};
  std::vector<Span> spans_;
  JsonTokenizer json_;
  std::string names_;  // the names of the members an object does not know
  std::vector<std::pair<std::size_t, std::size_t>> name_spans_;  // into names_
};

// read_commit_action with a reader that may have read other lines before: it reads a line of a
// shape it has seen without the general reading, and must accept exactly what a fresh one does.
[[nodiscard]] std::optional<lakehouse::DeltaCommitAction> read_commit_action(
    CommitLogReader& reader, std::string_view line);

}  // namespace data_etl_engine::detail
