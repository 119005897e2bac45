// Replays a table's commit log, one JSON action object per line ("add", "remove",
// "commit_info"), and reports the live data files and the bytes added. Each line is read
// straight into typed actions by a strict streaming reader; a line that breaks any rule is
// skipped whole and none of its actions applies. A line is trimmed of Unicode white space, and
// one byte-order mark (EF BB BF) at the start of the trimmed line is skipped, as RFC 8259 lets a
// parser do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data_etl_engine/export.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine::lakehouse {

inline constexpr std::array<std::string_view, 3> SAMPLE_DELTA_LOG = {
    R"({"add":{"path":"part-00000.snappy.parquet","size_bytes":4096,"modification_time_ms":1730000000,"data_change":true}})",
    R"({"add":{"path":"part-00001.snappy.parquet","size_bytes":8192,"modification_time_ms":1730000100,"data_change":true}})",
    R"({"remove":{"path":"part-00000.snappy.parquet","deletion_timestamp_ms":1730000200}})",
};

inline constexpr std::string_view TABLE_PATH = "s3://warehouse/events";
inline constexpr std::uint64_t COMMIT_VERSION = 3;

// The typed actions of one commit-log line.
struct DeltaAddFile {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modification_time_ms = 0;
  bool data_change = false;
  bool operator==(const DeltaAddFile&) const = default;
};

struct DeltaRemoveFile {
  std::string path;
  std::uint64_t deletion_timestamp_ms = 0;
  bool operator==(const DeltaRemoveFile&) const = default;
};

struct DeltaCommitInfo {
  std::uint64_t version = 0;
  std::string operation;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const DeltaCommitInfo&) const = default;
};

struct DeltaCommitAction {
  std::optional<DeltaAddFile> add;  // applied first
  std::optional<DeltaRemoveFile> remove;
  std::optional<DeltaCommitInfo> commit_info;  // validated, never applied
  bool operator==(const DeltaCommitAction&) const = default;
};

struct DeltaTableSnapshot {
  std::string table_path;              // always TABLE_PATH
  TextList active_files;               // live paths, unique, in byte order
  std::uint64_t total_size_bytes = 0;  // every applied add counts; saturates at 2^64 - 1
  std::uint64_t commit_version = 0;    // always COMMIT_VERSION
};

// Reads one line (white space around it is trimmed) the way the replay does; nothing for a
// blank line or one that breaks a rule. The result owns its texts.
// Throws std::bad_alloc when memory runs out; nothing else, whatever the line holds.
// Cost: one pass over the line, without recursion however deep it nests, plus a sort of the
// names of the members it does not know (m log m for m of them, so that one given twice is
// found); memory linear in the line.
// Threads: safe to call from any number of threads at once; it keeps no state but the freed
// blocks large_allocator.hpp keeps for the next call.
[[nodiscard]] DATA_ETL_ENGINE_API std::optional<DeltaCommitAction> read_commit_action(
    std::string_view line);

// Replays `lines` (borrowed for the call only, each without its line break) in order: an add
// makes its path live, a remove makes it dead, a rejected line changes nothing.
// Throws std::bad_alloc when memory runs out; nothing else.
// Cost: each line as read_commit_action costs, at most twice (a line like one of the last few
// read is read by its values first, and the general way if it differs), one look-up per path in
// a hash set under a per-process random seed (so paths chosen to collide cannot be prepared), and
// a sort of the p live paths at the end: O(n + p log p) for n bytes of lines. Memory: the live
// paths' bytes, a few words for each live path, and four for each of the last adds and removes,
// up to about a million (32 MiB) before those are folded into the live set; a path spelled with
// escapes is kept decoded once for each distinct such path among the live ones and those last
// adds and removes. So a log that adds and removes the same files for years needs no more than
// its live set and that window, however its paths are spelled.
// Threads: safe to call from any number of threads at once; it keeps no state but the freed
// blocks large_allocator.hpp keeps for the next call, and does all its work on the calling
// thread.
[[nodiscard]] DATA_ETL_ENGINE_API DeltaTableSnapshot
replay_delta_log(std::span<const std::string_view> lines);

}  // namespace data_etl_engine::lakehouse
