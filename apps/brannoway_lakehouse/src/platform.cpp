#include "platform.hpp"

#include "data_etl_engine/detail/text.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h must come before shellapi.h.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace brannoway_lakehouse::platform {

#ifdef _WIN32

namespace {

// Strict conversion: a lone surrogate is not Unicode and fails.
std::optional<std::string> to_utf8(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void prepare_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (is_console(GetStdHandle(STD_OUTPUT_HANDLE))) SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]).value_or("\xFF"));
  LocalFree(wide);
  return args;
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return to_utf8(value);
}

bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

void enable_escape_sequences() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0) {
    SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

#else

void prepare_standard_streams() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !data_etl_engine::detail::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void enable_escape_sequences() {}

#endif

}  // namespace brannoway_lakehouse::platform
