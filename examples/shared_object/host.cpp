// Loads the plugin's function through the dynamic linker and prints what it found.
#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" std::uint64_t plugin_count_values(const char* text, std::uint64_t size, const char* key);

int main() {
  constexpr std::string_view TEXT = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n{\"other\":1}\n";
  std::printf("values: %llu\n",
              static_cast<unsigned long long>(plugin_count_values(TEXT.data(), TEXT.size(), "id")));
  return 0;
}
