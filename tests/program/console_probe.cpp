// A Windows helper for the end-to-end tests: prints the console's output code page and the
// mode of standard output, so a test can see that a run leaves the console as it found it.
#include <windows.h>

#include <string>

int main() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  GetConsoleMode(out, &mode);
  const std::string line = "[codepage=" + std::to_string(GetConsoleOutputCP()) +
                           ";mode=" + std::to_string(mode) + "]\r\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  return 0;
}
