// What the program needs from the operating system, in one place: the arguments and the colour
// variables as UTF-8, whether standard output is a terminal, and standard streams that carry
// exactly the bytes written (no "\r" added before "\n" on Windows, UTF-8 shown as UTF-8).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brannoway_lakehouse::platform {

// Puts standard output and standard error in binary mode and, on a Windows console, switches
// the console to UTF-8 output.
void prepare_standard_streams();

// The arguments after the program's path, as UTF-8. On Windows they are read from the wide
// command line, whatever the code page; an argument that is not valid Unicode becomes a text
// that is not valid UTF-8 either, which the parser refuses.
std::vector<std::string> arguments(int argc, char** argv);

// The variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(const char* name);

bool stdout_is_terminal();

// Lets a Windows console interpret the escape sequences of styled text; nothing elsewhere.
void enable_escape_sequences();

}  // namespace brannoway_lakehouse::platform
