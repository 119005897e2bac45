// The program after the platform layer: it parses the command line, runs the command and
// maps the outcome to the exit status. main() adapts argv and the standard streams to it;
// tests call it in-process.
#pragma once

#include <span>
#include <string_view>

#include "console.hpp"
#include "runners.hpp"

namespace brannoway_lakehouse {

// Ends a run: 0 after success; after a runner's error, "Error: " and its message on `err`, 1.
int exit_status(const RunResult& result, OutputSink& err);

// Ends a run whose output could not be written: quietly with 0 when the reader has gone, as a
// filter does; otherwise "Error: cannot write to standard output: " and the reason on `err`,
// and 1.
int output_failure_status(const WriteFailure& failure, OutputSink& err);

// The whole program after the platform layer: parse, run the command (the demo when there is
// none), and map the outcome to the exit status. `args` excludes the program's own path.
// Failures to write `err` are not reported: there is nowhere left to report them, and the
// status still tells.
int run(std::span<const std::string_view> args, bool colour, OutputSink& out, OutputSink& err);

}  // namespace brannoway_lakehouse
