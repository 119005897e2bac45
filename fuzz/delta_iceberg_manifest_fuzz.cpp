// replay_delta_log on arbitrary lines against a plain model: a std::set of paths applied line by
// line, an add then a remove, from the verdicts of the model reader (nlohmann/json's strict
// parse plus the format's rules), with its own total. The live files must be the set's, in its
// order, and a line the reader rejects changes nothing.
//
// Limits: max_len 16384. Why no input up to it can pass -timeout or -rss_limit_mb: each line is
// read as the reader reads it (n log n) and each of its paths goes once into the live table, whose
// memory follows the live paths, so the cost stays near linear in the input. (At 64 KiB the
// target made 230 runs a second, three passes over each input; the replay's cost at scale is
// the benchmarks'.)
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commit_log_model.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "fuzz_input.hpp"
#include "lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace data_etl_engine::lakehouse;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  std::vector<std::string_view> accepted;
  std::uint64_t total = 0;
  std::set<std::string> live;
  test_lines::for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    if (const auto action = commit_log_model::read(line)) {
      accepted.push_back(line);
      if (action->add) {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
        total = action->add->size_bytes > room ? std::numeric_limits<std::uint64_t>::max()
                                               : total + action->add->size_bytes;
        live.insert(action->add->path);
      }
      if (action->remove) live.erase(action->remove->path);
    }
  });

  const DeltaTableSnapshot all = replay_delta_log(lines);
  const DeltaTableSnapshot only_accepted = replay_delta_log(accepted);
  FUZZ_CHECK(all.active_files == only_accepted.active_files);
  FUZZ_CHECK(all.total_size_bytes == only_accepted.total_size_bytes);
  FUZZ_CHECK(all.total_size_bytes == total);
  FUZZ_CHECK(all.commit_version == 3 && all.table_path == "s3://warehouse/events");
  FUZZ_CHECK(all.active_files.size() == live.size());
  auto model = live.begin();
  for (const std::string_view path : all.active_files) FUZZ_CHECK(path == *model++);
  return 0;
}
