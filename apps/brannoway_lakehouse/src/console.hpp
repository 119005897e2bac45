// Console output shared by every runner: styles as ANSI SGR sequences, the colour rule, the
// list format, banners and report lines (numbers are formatted by data_etl_engine/text.hpp). Output
// is collected in a large buffer and handed to the sink in big writes, so a report of millions of
// lines costs no flush per line. A write that fails ends the run: the console throws OutputFailed,
// which `run` turns into the exit status, so no runner has to check anything.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brannoway_lakehouse {

enum class Style {
  BoldBrightYellow,
  BoldBrightGreen,
  BoldBrightCyan,
  BoldBrightBlue,
  BoldBrightMagenta,
  BrightYellow,
  White,
  Green,
  Cyan,
};

// The three colour variables as the process sees them; a variable that is unset, or whose
// value is not valid Unicode, is absent.
struct ColourEnvironment {
  std::optional<std::string> clicolor_force;
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
};

// Decides once per run whether styled text carries escape sequences.
[[nodiscard]] bool colour_enabled(const ColourEnvironment& env, bool stdout_is_terminal) noexcept;

// Why bytes could not be written. A reader that has gone away (a pipe closed early) is the
// normal end of a filter and is told apart from every other failure.
struct WriteFailure {
  bool reader_gone = false;
  std::string reason;  // the system's own words, for the error message
};

// Where finished output goes: standard output or standard error of the process, or a string
// in tests. `write` takes all of `bytes` or reports the first failure.
class OutputSink {
 public:
  [[nodiscard]] virtual std::optional<WriteFailure> write(std::string_view bytes) = 0;

 protected:
  OutputSink() = default;
  OutputSink(const OutputSink&) = default;
  OutputSink& operator=(const OutputSink&) = default;
  ~OutputSink() = default;
};

class StringSink final : public OutputSink {
 public:
  [[nodiscard]] std::optional<WriteFailure> write(std::string_view bytes) override {
    text += bytes;
    return std::nullopt;
  }
  std::string text;
};

class OutputFailed : public std::exception {
 public:
  explicit OutputFailed(WriteFailure failure) : failure_(std::move(failure)) {}
  const WriteFailure& failure() const noexcept { return failure_; }
  const char* what() const noexcept override { return failure_.reason.c_str(); }

 private:
  WriteFailure failure_;
};

class Console {
 public:
  // The largest piece `reserve` hands out, and the size of every write but the last.
  static constexpr std::size_t CAPACITY = std::size_t{1} << 20;

  Console(OutputSink& sink, bool colour);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Inline: the spreadsheet writes a handful of small pieces per row, millions of times.
  void write(std::string_view text) {
    if (text.size() > CAPACITY - used_) {
      write_through(text);
      return;
    }
    if (text.empty()) return;  // an empty view may hold no pointer, which memcpy must not get
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void write(char c) {
    if (used_ == CAPACITY) spill();
    buffer_[used_++] = c;
  }
  // Room for `bytes` bytes (at most CAPACITY) to be filled in place and then committed:
  // formatting straight into the buffer saves a copy per piece on the hottest paths.
  char* reserve(std::size_t bytes) {
    if (bytes > CAPACITY - used_) spill();
    return buffer_.get() + used_;
  }
  void commit(std::size_t bytes) noexcept { used_ += bytes; }

  // Writes `text` wrapped in the style's escape sequences when colour is on, bare otherwise.
  void styled(Style style, std::string_view text);
  // A styled text followed by a line feed.
  void banner(Style style, std::string_view text);
  // A line of a report: "  - ", the label, the value (styled when a style is given), the
  // suffix and a line feed. Labels are never styled.
  void item(std::string_view label, std::string_view value, std::string_view suffix = {});
  void item(std::string_view label, Style style, std::string_view value,
            std::string_view suffix = {});
  // Writes `text` left-aligned in a field of `width` code points; a longer text is not cut.
  void padded(std::string_view text, std::size_t width);

  // Hands everything buffered to the sink. Output still buffered when the console is
  // destroyed is dropped: only an explicit flush can report that it failed.
  void flush();

 private:
  void spill();
  void write_through(std::string_view text);

  OutputSink& sink_;
  bool colour_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// The list-of-texts format: ["a", "b"], each element quoted with backslash escapes.
void append_quoted(std::string& out, std::string_view text);
template <typename Texts>
std::string format_text_list(const Texts& texts) {
  std::string out = "[";
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, std::string_view(text));
  }
  out += ']';
  return out;
}

}  // namespace brannoway_lakehouse
