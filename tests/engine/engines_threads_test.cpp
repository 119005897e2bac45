// The engines keep no state between calls, so calls from several threads at once, each on its
// own input, must give what the same calls give one after another. Four threads are released
// together from a barrier, round after round, on inputs large enough that the calls overlap,
// under every scan kernel; the tsan preset runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/ingest/ndjson_streamer.hpp"
#include "data_etl_engine/ingest/tick_vault.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/lakehouse/query_chart.hpp"
#include "data_etl_engine/lakehouse/sql_query_planner.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "scan_kernels.hpp"

namespace {

using namespace data_etl_engine;

constexpr std::size_t THREADS = 4;

// The parts one after another, appended: g++ 12 warns falsely on "text" + std::string at -O3.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out += ... += parts);
  return out;
}
constexpr int ROUNDS = 6;

// Holds threads until all THREADS have arrived, then lets them go together; reusable round
// after round. (MinGW's std::barrier, on the atomic wait it is built on, never woke its threads
// under Wine.)
class StartingLine {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const std::size_t round = round_;
    if (++arrived_ == THREADS) {
      arrived_ = 0;
      ++round_;
      all_arrived_.notify_all();
    } else {
      all_arrived_.wait(lock, [&] { return round_ != round; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  std::size_t arrived_ = 0;
  std::size_t round_ = 0;
};

// Runs `call(i)` for i in 0..THREADS on THREADS threads at once, ROUNDS times, and compares each
// answer with `call(i)` run alone beforehand. The answer is whatever `call` returns, compared
// with ==; each thread records its own mismatches, which are reported after the join.
template <typename Call>
void expect_the_same_answers_together(Call call) {
  using Answer = decltype(call(std::size_t{0}));
  std::vector<Answer> alone;
  for (std::size_t i = 0; i < THREADS; ++i) alone.push_back(call(i));
  std::array<int, THREADS> mismatches{};
  StartingLine start;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < ROUNDS; ++round) {
        start.arrive_and_wait();
        if (!(call(i) == alone[i])) ++mismatches[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < THREADS; ++i) {
    EXPECT_EQ(mismatches[i], 0) << "thread " << i << " got another answer";
  }
}

// A text of `rows` lines built by `line(row)`, different for each thread's `seed`.
template <typename Line>
std::string lines_of(std::size_t rows, Line line) {
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) text += line(row);
  return text;
}

std::string csv_input(std::size_t seed) {
  return cat("id,name,amount,city\n", lines_of(12'000, [seed](std::size_t row) {
               const std::string id = std::to_string(row * (seed + 1));
               return cat(id, ", \"n", id, "\" ,", std::to_string(row % 977), ".5,c",
                          std::to_string(row % (seed + 3)), row % 7 == 0 ? "\r\n" : "\n");
             }));
}

std::string ndjson_input(std::size_t seed) {
  return lines_of(12'000, [seed](std::size_t row) {
    return cat("{\"user_id\":\"U", std::to_string(row * (seed + 1)),
               "\",\"amount\":", std::to_string(row % 100),
               row % 5 == 0 ? "}\n\n" : ",\"note\":\"x\"}\n");
  });
}

std::vector<std::string> commit_log_input(std::size_t seed) {
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < 6'000; ++row) {
    const std::string path = cat("part-", std::to_string((row * 7 + seed) % 1'500), ".parquet");
    if (row % 3 == 2) {
      lines.push_back(cat(R"({"remove":{"path":")", path, R"(","deletion_timestamp_ms":1}})"));
    } else {
      lines.push_back(cat(R"({"add":{"path":")", path, R"(","size_bytes":)", std::to_string(row),
                          R"(,"modification_time_ms":1,"data_change":true}})"));
    }
  }
  return lines;
}

lakehouse::ColumnarBatch group_input(std::size_t seed) {
  TextList keys;
  std::vector<double> values;
  for (std::size_t row = 0; row < 50'000; ++row) {
    keys.push_back(cat("key", std::to_string(row * 31 % (97 + seed))));
    values.push_back(static_cast<double>(row % 1'000) / 4.0);
  }
  lakehouse::ColumnarBatch batch(0);
  batch.add_utf8_column("k", std::move(keys));
  batch.add_float64_column("v", std::move(values));
  return batch;
}

struct Cracked {
  std::uint64_t rows;
  std::uint64_t columns;
  std::vector<std::vector<std::string>> texts;
  bool operator==(const Cracked&) const = default;
};

struct Extracted {
  std::uint64_t lines;
  TextList values;
  bool operator==(const Extracted&) const = default;
};

struct Replayed {
  TextList files;
  std::uint64_t total;
  bool operator==(const Replayed&) const = default;
};

TEST(EnginesOnManyThreads, GiveWhatTheyGiveOnOne) {
  std::vector<std::string> csv;
  std::vector<std::string> ndjson;
  std::vector<std::vector<std::string>> logs;
  std::vector<std::vector<std::string_view>> log_lines;
  for (std::size_t i = 0; i < THREADS; ++i) {
    csv.push_back(csv_input(i));
    ndjson.push_back(ndjson_input(i));
    logs.push_back(commit_log_input(i));
  }
  for (const auto& log : logs) log_lines.emplace_back(log.begin(), log.end());
  // One planner per thread, and one shared by all: a query reads its tables and changes
  // nothing, so concurrent queries of one planner are safe too.
  std::vector<lakehouse::SqlQueryPlanner> planners(THREADS);
  lakehouse::SqlQueryPlanner shared;
  for (std::size_t i = 0; i < THREADS; ++i) {
    planners[i].register_table("t", group_input(i));
    shared.register_table(cat("t", std::to_string(i)), group_input(i));
  }

  scan_test::for_each_kernel([&] {
    SCOPED_TRACE("crack_csv");
    expect_the_same_answers_together([&](std::size_t i) {
      const ingest::CrackResult result = ingest::crack_csv("t.csv", csv[i]);
      Cracked cracked{result.row_count, result.column_count, {}};
      for (const lakehouse::Column& column : result.batch.columns) {
        const TextList& values = std::get<lakehouse::Utf8>(column.data).values;
        cracked.texts.emplace_back(values.begin(), values.end());
      }
      return cracked;
    });
  });
  scan_test::for_each_kernel([&] {
    SCOPED_TRACE("extract_key_values");
    expect_the_same_answers_together([&](std::size_t i) {
      ingest::NdjsonExtract result = ingest::extract_key_values(ndjson[i], "user_id");
      return Extracted{result.total_lines, std::move(result.matched_values)};
    });
  });
  scan_test::for_each_kernel([&] {
    SCOPED_TRACE("replay_delta_log");
    expect_the_same_answers_together([&](std::size_t i) {
      lakehouse::DeltaTableSnapshot snapshot = lakehouse::replay_delta_log(log_lines[i]);
      return Replayed{std::move(snapshot.active_files), snapshot.total_size_bytes};
    });
  });
  {
    SCOPED_TRACE("execute_group_by and render_query_chart");
    expect_the_same_answers_together([&](std::size_t i) {
      const auto own = planners[i].execute_group_by("t", "k", "v").value();
      const auto common = shared.execute_group_by(cat("t", std::to_string(i)), "k", "v").value();
      return std::pair{own == common, lakehouse::render_query_chart(own, 22)};
    });
  }
  {
    SCOPED_TRACE("ingest_ticks and the number formats");
    const std::vector<ingest::Tick> ticks = ingest::generate_tick_series();
    expect_the_same_answers_together([&](std::size_t i) {
      const std::span<const ingest::Tick> part(ticks.data(), ticks.size() - i * 1'000);
      const ingest::VaultSummary summary = ingest::ingest_ticks(part);
      return cat(format_fixed(summary.compression_ratio, 6), " ", format_uint(summary.raw_bytes));
    });
  }
}

// use_kernel may switch the kernel while other threads scan: each scan keeps the kernel it
// started with, and every kernel gives the same answers.
TEST(EnginesOnManyThreads, GiveTheSameAnswersWhileTheKernelChanges) {
  const ScanKernel before = active_kernel();
  std::vector<std::string> csv;
  for (std::size_t i = 0; i < THREADS; ++i) csv.push_back(csv_input(i));
  const auto supported = supported_kernels();
  expect_the_same_answers_together([&](std::size_t i) {
    if (i == 0) {
      for (int n = 0; n < 200; ++n)
        use_kernel(supported[static_cast<std::size_t>(n) % supported.size()]);
      return true;
    }
    return ingest::crack_csv("t.csv", csv[i]).row_count == 12'000 && is_valid_utf8(csv[i]);
  });
  use_kernel(before);
}

}  // namespace
