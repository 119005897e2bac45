// The cracker's rules written as plainly as they read, one line and one field at a time, for
// tests and the fuzz target to compare the engine with: its columns, each a list of texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/text_scan.hpp"
#include "lines.hpp"
#include "white_space_model.hpp"

namespace csv_cracker_model {

using Columns = std::vector<std::vector<std::string_view>>;

inline Columns crack(std::string_view data) {
  if (!data_etl_engine::is_valid_utf8(data)) return {};
  std::vector<std::vector<std::string_view>> rows;
  bool header = true;
  test_lines::for_each_line(data, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    line = white_space_model::trim(line);
    if (line.empty()) return;
    std::vector<std::string_view> fields;
    for (std::size_t begin = 0;;) {
      const std::size_t comma = line.find(',', begin);
      std::string_view field = line.substr(begin, comma - begin);
      while (!field.empty() && field.front() == '"') field.remove_prefix(1);
      while (!field.empty() && field.back() == '"') field.remove_suffix(1);
      fields.push_back(white_space_model::trim(field));
      if (comma == std::string_view::npos) break;
      begin = comma + 1;
    }
    rows.push_back(std::move(fields));
  });
  Columns columns(rows.empty() ? 0 : rows.front().size());
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      columns[c].push_back(c < row.size() ? row[c] : std::string_view());
    }
  }
  return columns;
}

}  // namespace csv_cracker_model
