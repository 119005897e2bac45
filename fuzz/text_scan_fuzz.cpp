// The scanning layer on arbitrary bytes: every kernel marks the same bytes as the scalar one
// (for a probe and where a JSON string stops),
// and every kernel gives the same UTF-8 verdict and the same lines.
//
// Limits: max_len 65536. Why no input up to it can pass -timeout or -rss_limit_mb: every kernel
// classifies the input once and the checks walk its masks and lines: linear in the input, a few
// times its size in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"
#include "fuzz_input.hpp"
#include "lines.hpp"

namespace {

using namespace data_etl_engine;

std::vector<std::uint64_t> masks_of(std::string_view text, const detail::Probe& probe) {
  std::vector<std::uint64_t> out;
  detail::scan_blocks(text, probe, [&](std::size_t, const std::uint64_t* masks) {
    for (std::size_t k = 0; k < probe.count; ++k) out.push_back(masks[k]);
    out.push_back(masks[detail::HIGH]);
    if (probe.low) out.push_back(masks[detail::LOW]);
    return true;
  });
  return out;
}

std::vector<std::uint64_t> string_stops_of(std::string_view text, ScanKernel kernel) {
  std::vector<std::uint64_t> stops((text.size() + 63) / 64);
  detail::string_stops_of(kernel)(text.data(), text.size(), stops.data());
  return stops;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  test_lines::for_each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  detail::Probe probe;
  probe.count = input.take<std::uint8_t>() % (detail::MAX_PROBED + 1);
  for (std::size_t k = 0; k < probe.count; ++k) probe.bytes[k] = input.take<std::uint8_t>();
  probe.low = input.take<std::uint8_t>() % 2 == 1;
  const std::string_view text = input.rest();

  const ScanKernel before = active_kernel();
  use_kernel(ScanKernel::Scalar);
  const auto masks = masks_of(text, probe);
  const bool valid = is_valid_utf8(text);
  const auto lines = lines_of(text);
  const auto stops = string_stops_of(text, ScanKernel::Scalar);
  for (const ScanKernel kernel : supported_kernels()) {
    use_kernel(kernel);
    FUZZ_CHECK(string_stops_of(text, kernel) == stops);
    FUZZ_CHECK(masks_of(text, probe) == masks);
    FUZZ_CHECK(is_valid_utf8(text) == valid);
    FUZZ_CHECK(lines_of(text) == lines);
  }
  use_kernel(before);

  // The masks say what the bytes are.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t stride = probe.count + 1 + (probe.low ? 1 : 0);
    const std::uint64_t* block = masks.data() + i / 64 * stride;
    const auto byte = static_cast<std::uint8_t>(text[i]);
    for (std::size_t k = 0; k < probe.count; ++k) {
      FUZZ_CHECK((block[k] >> (i % 64) & 1) == (byte == probe.bytes[k] ? 1U : 0U));
    }
    FUZZ_CHECK((block[probe.count] >> (i % 64) & 1) == (byte >= 0x80 ? 1U : 0U));
    if (probe.low) FUZZ_CHECK((block[probe.count + 1] >> (i % 64) & 1) == (byte <= 0x20 ? 1U : 0U));
    const bool stop = byte == '"' || byte == '\\' || byte <= 0x20 || byte >= 0x80;
    FUZZ_CHECK((stops[i / 64] >> (i % 64) & 1) == (stop ? 1U : 0U));
  }
  return 0;
}
