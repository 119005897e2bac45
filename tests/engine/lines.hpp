// The lines of a text, cut on the scan kernels, for the tests' models and the fuzz targets that
// compare the engines with them line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"

namespace test_lines {

// Hands each line of `text` to on_line, in order, as line_between cuts it. Text after the last
// line feed is a line of its own; a text that ends with a line feed, or is empty, gets no
// empty line at its end.
template <typename OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  const data_etl_engine::detail::Probe probe = {'\n'};
  std::size_t begin = 0;
  data_etl_engine::detail::scan_blocks(
      text, probe, [&](std::size_t offset, const std::uint64_t* masks) {
        data_etl_engine::detail::for_each_bit(masks[0], [&](std::size_t bit) {
          on_line(data_etl_engine::line_between(text, begin, offset + bit));
          begin = offset + bit + 1;
        });
        return true;
      });
  if (begin < text.size()) on_line(data_etl_engine::line_between(text, begin, text.size()));
}

}  // namespace test_lines
