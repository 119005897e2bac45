// The commit-log reader against the model it replaced (nlohmann/json's strict parse plus the
// format's rules), on arbitrary lines: both accept exactly the same lines, with the same typed
// values, read by a fresh reader and by one that has read the lines before.
//
// Limits: max_len 16384. Why no input up to it can pass -timeout or -rss_limit_mb: a line is read
// in one pass with a sort of the unknown member names (n log n) and no recursion, and the model's
// parse is linear and iterative, so an input of 16 KiB costs a millisecond or two and a few times
// its size in memory. (At 64 KiB the target made 340 runs a second; at 16 KiB, 1,100.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commit_log_model.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "fuzz_input.hpp"
#include "lakehouse/commit_log_reader.hpp"
#include "lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each line by a fresh reader, and by one that has read the lines before it, which reads the
  // lines of a shape it has seen without the general reading.
  data_etl_engine::detail::CommitLogReader seasoned;
  const auto agree = [&seasoned](std::string_view line) {
    const auto model = commit_log_model::read(line);
    FUZZ_CHECK(data_etl_engine::lakehouse::read_commit_action(line) == model);
    FUZZ_CHECK(data_etl_engine::detail::read_commit_action(seasoned, line) == model);
  };
  agree(text);
  test_lines::for_each_line(text, agree);
  return 0;
}
