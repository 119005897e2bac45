#include "platform.hpp"

#include "data_etl_engine/text_scan.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h must come before shellapi.h.
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// What the session changed in the user's console, kept where the control handler (which
// Windows runs on a thread of its own) can reach it. Restoring twice is harmless.
struct ConsoleChanges {
  UINT code_page = 0;  // the code page found, or 0 when it was left alone
  HANDLE output = nullptr;
  DWORD output_mode = 0;
  bool output_mode_changed = false;
};
ConsoleChanges changes;

void restore_console() noexcept {
  if (changes.output_mode_changed) SetConsoleMode(changes.output, changes.output_mode);
  if (changes.code_page != 0) SetConsoleOutputCP(changes.code_page);
}

BOOL WINAPI on_console_event(DWORD) {
  restore_console();
  return FALSE;  // go on to the default handler, which ends the process
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) message = to_utf8(text).value_or("");
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return message;
}

}  // namespace

ConsoleSession::ConsoleSession() {
  // Whichever stream is a console shows UTF-8; the code page belongs to the whole console,
  // so it is set once for both.
  if (is_console(GetStdHandle(STD_OUTPUT_HANDLE)) || is_console(GetStdHandle(STD_ERROR_HANDLE))) {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    const UINT found = GetConsoleOutputCP();
    if (found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) changes.code_page = found;
  }
}

ConsoleSession::~ConsoleSession() {
  restore_console();
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

void ConsoleSession::enable_escape_sequences() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) return;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
  changes.output = out;
  changes.output_mode = mode;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    changes.output_mode_changed = true;
  }
}

std::optional<WriteFailure> StandardStream::write(std::string_view bytes) {
  const HANDLE handle = GetStdHandle(number_ == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD pause_ms = 1;
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count.
    constexpr std::size_t MOST = std::size_t{1} << 30;
    const auto chunk = static_cast<DWORD>(bytes.size() < MOST ? bytes.size() : MOST);
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, bytes.data(), chunk, &written, nullptr);
    if (ok && written != 0) {
      bytes.remove_prefix(written);
      pause_ms = 1;
      continue;
    }
    // A pipe in no-wait mode takes nothing while its reader is behind, and Windows offers no
    // way to wait for room in one: sleep, longer each time up to a limit, rather than spin.
    // A pipe that waits never answers a write with nothing, and other handles do not either.
    if (ok && GetFileType(handle) == FILE_TYPE_PIPE) {
      Sleep(pause_ms);
      pause_ms = pause_ms < 64 ? 2 * pause_ms : pause_ms;
      continue;
    }
    const DWORD code = ok ? ERROR_WRITE_FAULT : GetLastError();
    // A pipe whose reader has closed it answers with one of the first three, depending on the
    // kind of pipe and on who asks (Wine reports a closed Unix pipe as not connected). A
    // socket whose reader reset the connection answers with one of the last two.
    const bool reader_gone = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
                             code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NETNAME_DELETED ||
                             code == WSAECONNRESET;
    return WriteFailure{reader_gone, system_message(code)};
  }
  return std::nullopt;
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

#else

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;
void ConsoleSession::enable_escape_sequences() {}

namespace {

// A descriptor left non-blocking by whoever opened it (a parent built on an event loop hands
// out such pipes) says "not now" while its reader is behind: wait until it takes bytes again.
// 0 when it does, or the reason it never will.
int wait_until_writable(int descriptor) noexcept {
  pollfd wanted{descriptor, POLLOUT, 0};
  for (;;) {
    if (poll(&wanted, 1, -1) >= 0) return 0;  // a reader gone shows in the next write
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::optional<WriteFailure> StandardStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(number_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    int code = written < 0 ? errno : EIO;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      code = wait_until_writable(number_);
      if (code == 0) continue;
    }
    // A socket whose reader reset the connection has lost its reader just as a closed pipe
    // has; only the first write after the reset says so, later ones say EPIPE.
    return WriteFailure{code == EPIPE || code == ECONNRESET, std::strerror(code)};
  }
  return std::nullopt;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !data_etl_engine::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

#endif

}  // namespace brannoway_lakehouse::platform
