// The fixed-point format on arbitrary doubles, checked against a parse of the text it prints
// and against the standard library's own fixed-point conversion.
//
// Limits: max_len 256. Why no input up to it can pass -timeout or -rss_limit_mb: one number
// formatted and read back: a few hundred bytes of work.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data_etl_engine/text.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto value = input.take<double>();
  const int decimals = input.take<std::uint8_t>() % 20;
  const std::string text = data_etl_engine::format_fixed(value, decimals);

  if (std::isnan(value)) {
    FUZZ_CHECK(text == "NaN");
    return 0;
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(text == (value < 0 ? "-inf" : "inf"));
    return 0;
  }
  // Shape: an optional minus, digits, and exactly `decimals` digits after a point.
  const std::size_t point = text.find('.');
  FUZZ_CHECK(decimals == 0 ? point == std::string::npos
                           : point != std::string::npos &&
                                 text.size() - point - 1 == static_cast<std::size_t>(decimals));
  FUZZ_CHECK(std::signbit(value) == (text.front() == '-'));

  // Reads back to within half a unit of the last digit.
  const double parsed = std::strtod(text.c_str(), nullptr);
  const double half_unit = 0.5 * std::pow(10.0, -decimals);
  FUZZ_CHECK(std::fabs(parsed - value) <= half_unit + std::fabs(value) * 1e-15);

  char reference[400];
  const auto result = std::to_chars(reference, reference + sizeof reference, value,
                                    std::chars_format::fixed, decimals);
  FUZZ_CHECK(result.ec == std::errc{});
  FUZZ_CHECK(text == std::string_view(reference, result.ptr));
  return 0;
}
