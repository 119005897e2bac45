// A shared object, as a plugin or a Python module is, that links the static engine library:
// built position-independent, the library goes in whole, and since it hides every symbol of its
// own, the plugin's one function is all the shared object exports.
#include <cstdint>
#include <data_etl_engine/ingest/ndjson_streamer.hpp>
#include <string_view>

extern "C" __attribute__((visibility("default"))) std::uint64_t plugin_count_values(
    const char* text, std::uint64_t size, const char* key) {
  return data_etl_engine::ingest::extract_key_values(std::string_view(text, size), key)
      .matched_count;
}
