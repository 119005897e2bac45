// The text table against std::unordered_map on arbitrary sequences of adds, removes and
// look-ups, with a seed and keys from the input: it holds exactly what the map holds.
//
// Limits: max_len 8192. Why no input up to it can pass -timeout or -rss_limit_mb: each step on
// the table and on its model takes at least a byte of input and a key of at most 24 bytes, so
// both stay linear in the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "detail/text_table.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  data_etl_engine::detail::TextTable<std::uint32_t> table(input.take<std::uint8_t>());
  std::unordered_map<std::string, std::uint32_t> model;
  std::uint32_t next = 0;
  while (!input.empty()) {
    const auto op = input.take<std::uint8_t>();
    const std::string key(input.take_text(op % 2 == 0 ? 24 : 3));
    if (op % 3 == 0) {
      FUZZ_CHECK(table.erase(key) == (model.erase(key) == 1));
    } else {
      const std::uint32_t value = next++;
      model.emplace(key, value);
      FUZZ_CHECK(table.find_or_insert(key, [value] { return value; }) == model.at(key));
    }
    FUZZ_CHECK(table.size() == model.size());
    const std::uint32_t* found = table.find(key);
    FUZZ_CHECK((found != nullptr) == model.contains(key));
  }
  std::size_t visited = 0;
  table.for_each([&](std::string_view key, std::uint32_t value) {
    ++visited;
    const auto in_model = model.find(std::string(key));
    FUZZ_CHECK(in_model != model.end() && in_model->second == value);
  });
  FUZZ_CHECK(visited == model.size());
  return 0;
}
