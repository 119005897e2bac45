// The cracker against its floor, a bare memchr scan for line feeds and, within each line,
// commas, with every scan kernel the processor has. Run under /usr/bin/time -v for the peak
// memory of a whole call.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "data_etl_engine/ingest/csv_cracker.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{256} << 20;

// id, short word, decimal, city, status; LF line ends; the same bytes on every run.
const std::string& input() {
  static const std::string text = [] {
    constexpr std::array<std::string_view, 8> WORDS = {"alpha", "beta",  "gamma", "delta",
                                                       "omega", "kappa", "sigma", "zeta"};
    constexpr std::array<std::string_view, 6> CITIES = {"Mumbai", "Pune",    "Bangalore",
                                                        "Delhi",  "Chennai", "Kolkata"};
    constexpr std::array<std::string_view, 3> STATUSES = {"SETTLED", "PENDING", "FAILED"};
    std::mt19937_64 random(42);
    std::string csv = "id,word,amount,city,status\n";
    csv.reserve(INPUT_BYTES + 128);
    for (std::uint64_t id = 1; csv.size() < INPUT_BYTES; ++id) {
      csv += std::to_string(id);
      csv += ',';
      csv += WORDS[random() % WORDS.size()];
      csv += ',';
      csv += std::to_string(random() % 1000000);
      csv += '.';
      csv += std::to_string(random() % 90 + 10);
      csv += ',';
      csv += CITIES[random() % CITIES.size()];
      csv += ',';
      csv += STATUSES[random() % STATUSES.size()];
      csv += '\n';
    }
    return csv;
  }();
  return text;
}

// Each iteration runs the floor and the cracker on the same input, one after the other, so
// the ratios are read from one run on a noisy machine: the timed phase as the cracker reports
// it, and the whole call with the batch.
void BM_Crack(benchmark::State& state) {
  const std::string& csv = input();
  bench::use_kernel_of(state);
  double timed_ms = 0;
  const auto [floor_ms, whole_ms] = bench::time_each(
      state, [&] { benchmark::DoNotOptimize(bench::memchr_line_and_comma_scan(csv)); },
      [&] { timed_ms += data_etl_engine::ingest::crack_csv("bench.csv", csv).duration_ms; });
  state.counters["timed_vs_floor"] = timed_ms / floor_ms;
  state.counters["whole_vs_floor"] = whole_ms / floor_ms;
  state.counters["timed_MiB_s"] = static_cast<double>(state.iterations()) *
                                  static_cast<double>(csv.size()) / 1048576.0 / (timed_ms / 1000.0);
}
BENCHMARK(BM_Crack)->Apply(bench::each_kernel)->Unit(benchmark::kMillisecond)->Iterations(5);

// Shapes a caller may bring, each beside the ordinary CSV it is measured against: their costs
// per field (or per cell, padding included) are compared in the same iteration.

// A header and `rows` rows of `columns` six-digit numbers, at least `bytes` long in all.
std::string numbers_csv(std::size_t columns, std::size_t bytes) {
  std::mt19937_64 random(7);
  std::string csv = "h\n";
  csv.reserve(bytes + 8 * columns);
  while (csv.size() < bytes) {
    for (std::size_t column = 0; column < columns; ++column) {
      csv += std::to_string(100000 + random() % 900000);
      csv += column + 1 == columns ? '\n' : ',';
    }
  }
  return csv;
}

struct Shape {
  std::string csv;
  double cells;  // what the batch holds: rows x columns
};

// Cracks `shape` and the ordinary CSV in turn; reports each one's nanoseconds per cell for the
// whole call and for the timed phase, their ratio, and the peak memory per cell of the shape.
void crack_beside_narrow(benchmark::State& state, const Shape& shape) {
  static const Shape narrow = [] {
    Shape built{numbers_csv(5, std::size_t{32} << 20), 0};
    built.cells =
        static_cast<double>(data_etl_engine::ingest::crack_csv("", built.csv).batch.num_rows * 5);
    return built;
  }();
  double narrow_ms = 0;
  double shape_ms = 0;
  double shape_timed_ms = 0;
  double peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(data_etl_engine::ingest::crack_csv("", narrow.csv).row_count);
    narrow_ms += bench::ms_since(start);
    peak = static_cast<double>(bench::peak_growth([&] {
      start = std::chrono::steady_clock::now();
      const auto result = data_etl_engine::ingest::crack_csv("", shape.csv);
      shape_ms += bench::ms_since(start);
      shape_timed_ms += result.duration_ms;
    }));
  }
  const auto per_cell_ns = [&](double ms, double cells) {
    return ms * 1e6 / static_cast<double>(state.iterations()) / cells;
  };
  state.counters["narrow_ns_per_field"] = per_cell_ns(narrow_ms, narrow.cells);
  state.counters["ns_per_cell"] = per_cell_ns(shape_ms, shape.cells);
  state.counters["timed_ns_per_cell"] = per_cell_ns(shape_timed_ms, shape.cells);
  state.counters["vs_narrow"] = (shape_ms / shape.cells) / (narrow_ms / narrow.cells);
  state.counters["peak_bytes_per_cell"] = peak / shape.cells;
}

// Thousands of columns: the same numbers as the narrow CSV, laid out wide.
void BM_WideBesideNarrow(benchmark::State& state) {
  static const Shape wide = [] {
    Shape built{numbers_csv(4000, std::size_t{32} << 20), 0};
    built.cells = static_cast<double>(
        data_etl_engine::ingest::crack_csv("", built.csv).batch.num_rows * 4000);
    return built;
  }();
  crack_beside_narrow(state, wide);
}
BENCHMARK(BM_WideBesideNarrow)->Unit(benchmark::kMillisecond)->Iterations(5);

// A first row of 16,384 empty fields, then 2,000 rows of one field: 20 KB of text that asks
// for 32.8 million cells, nearly all of them padding.
void BM_RaggedBesideNarrow(benchmark::State& state) {
  static const Shape ragged = [] {
    Shape built{"h\n" + std::string(16383, ',') + "\n", 16384.0 * 2001.0};
    for (int row = 0; row < 2000; ++row) built.csv += "x\n";
    return built;
  }();
  crack_beside_narrow(state, ragged);
}
BENCHMARK(BM_RaggedBesideNarrow)->Unit(benchmark::kMillisecond)->Iterations(5);

// One row of a million one-byte fields: a million columns of one value each.
void BM_OneRowOfAMillionFields(benchmark::State& state) {
  static const Shape one_row = [] {
    Shape built{"h\n", 1e6};
    for (int field = 0; field < 1'000'000; ++field) built.csv += field == 0 ? "x" : ",x";
    return built;
  }();
  crack_beside_narrow(state, one_row);
}
BENCHMARK(BM_OneRowOfAMillionFields)->Unit(benchmark::kMillisecond)->Iterations(3);

// Field shapes beside plain fields of two bytes, per field, in the same iteration: quoted
// fields, empty ones and quoted empty ones (common in exports), eight to a row. And blank lines
// beside rows of one byte, per byte: a blank line must cost no more than a row.
std::string rows_of(std::string_view field, std::size_t bytes) {
  std::string row(field);
  for (int k = 1; k < 8; ++k) {
    row += ',';
    row += field;
  }
  row += '\n';
  std::string csv = "c0,c1,c2,c3,c4,c5,c6,c7\n";
  csv.reserve(bytes + row.size());
  while (csv.size() < bytes) csv += row;
  return csv;
}

void BM_FieldShapes(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{32} << 20;
  static const std::string plain = rows_of("ab", BYTES);
  static const std::array<std::string, 3> shapes = {rows_of("\"ab\"", BYTES), rows_of("", BYTES),
                                                    rows_of("\"\"", BYTES)};
  static constexpr std::array<const char*, 3> NAMES = {"quoted", "empty", "quoted empty"};
  const auto which = static_cast<std::size_t>(state.range(0));
  std::uint64_t plain_fields = 0;
  std::uint64_t shape_fields = 0;
  const auto [plain_ms, shape_ms] = bench::time_each(
      state,
      [&] {
        const auto result = data_etl_engine::ingest::crack_csv("", plain);
        plain_fields = result.row_count * result.column_count;
      },
      [&] {
        const auto result = data_etl_engine::ingest::crack_csv("", shapes[which]);
        shape_fields = result.row_count * result.column_count;
      });
  state.SetLabel(NAMES[which]);
  state.counters["vs_plain_per_field"] = (shape_ms / static_cast<double>(shape_fields)) /
                                         (plain_ms / static_cast<double>(plain_fields));
}
BENCHMARK(BM_FieldShapes)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BlankLinesBesideOneByteRows(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{32} << 20;
  static const std::string one_byte_rows = [] {
    std::string csv = "a\n";
    while (csv.size() < BYTES) csv += "b\n";
    return csv;
  }();
  static const std::string blank_lines = [] {
    std::string csv = "a\n";
    csv.append(BYTES - csv.size(), '\n');
    return csv;
  }();
  const auto [rows_ms, blank_ms] = bench::time_each(
      state,
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::crack_csv("", one_byte_rows)); },
      [&] { benchmark::DoNotOptimize(data_etl_engine::ingest::crack_csv("", blank_lines)); });
  state.counters["blank_vs_rows_per_byte"] = (blank_ms / static_cast<double>(blank_lines.size())) /
                                             (rows_ms / static_cast<double>(one_byte_rows.size()));
}
BENCHMARK(BM_BlankLinesBesideOneByteRows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
