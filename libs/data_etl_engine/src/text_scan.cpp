/*
 * Answers two questions about raw text, whether it is valid UTF-8 and where its lines lie, both by
 * walking it through scan_blocks and reading the bit masks of each block; it also gives each scan
 * kernel a printable name.
 */
#include "data_etl_engine/text_scan.hpp"

#include "detail/block_scan.hpp"

namespace data_etl_engine {

std::string_view kernel_name(ScanKernel kernel) noexcept {
  switch (kernel) {
    case ScanKernel::Scalar:
      return "scalar";
    case ScanKernel::Sse2:
      return "SSE2";
    case ScanKernel::Avx2:
      return "AVX2";
    case ScanKernel::Avx512:
      return "AVX-512";
  }
  return "?";
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  detail::Utf8Checker checker;
  return detail::scan_blocks(
      bytes, detail::Probe{}, [&](std::size_t offset, const std::uint64_t* masks) {
        return checker.check(bytes.data(), bytes.size(), offset, masks[detail::HIGH]);
      });
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  const detail::Probe probe = {'\n'};
  std::size_t begin = 0;
  detail::scan_blocks(text, probe, [&](std::size_t offset, const std::uint64_t* masks) {
    detail::for_each_bit(masks[0], [&](std::size_t bit) {
      lines.push_back(line_between(text, begin, offset + bit));
      begin = offset + bit + 1;
    });
    return true;
  });
  // Only a tail after the last newline is left here: "a\nb" gives two lines, while "a\n" ends with
  // begin == 2 == size and gives one, with no empty line after it.
  if (begin < text.size()) lines.push_back(line_between(text, begin, text.size()));
  return lines;
}

}  // namespace data_etl_engine
