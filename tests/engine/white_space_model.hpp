// Trimming written plainly from the list of white-space characters, for tests to hold the
// library's trim (and what trims with it) against: no code of the library's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utf8_model.hpp"

namespace white_space_model {

// The Unicode White_Space set, each character as its UTF-8 bytes.
inline const std::vector<std::string>& characters() {
  static const std::vector<std::string> all = [] {
    std::vector<char32_t> points = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t point = 0x2000; point <= 0x200A; ++point) points.push_back(point);
    std::vector<std::string> encoded;
    for (const char32_t point : points) encoded.push_back(utf8_model::utf8_of(point));
    return encoded;
  }();
  return all;
}

// `text` without the white-space characters it begins with, each taken whole.
inline std::string_view trim_start(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& space : characters()) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        again = true;
      }
    }
  }
  return text;
}

// `text` without the white-space characters it ends with, each taken whole.
inline std::string_view trim_end(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& space : characters()) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        again = true;
      }
    }
  }
  return text;
}

// `text` without the white-space characters it begins and ends with, each taken whole.
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace white_space_model
