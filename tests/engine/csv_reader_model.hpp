// The CSV reader's rules written plainly, the way Python's csv.reader works: the text is cut
// into lines as io.StringIO(text, newline='') cuts it (after LF, CRLF or CR), and each line's
// characters go through csv's states one by one, then an end-of-line event; a record is done
// when a line ends outside quotes. For the tests and the fuzz target to compare the reader
// with; it shares no code with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utf8_model.hpp"

namespace csv_reader_model {

struct Read {
  std::vector<std::vector<std::string>> records;  // blank records left out
  std::vector<std::uint64_t> record_lines;        // the 1-based line each record starts on
  bool open_quote = false;                        // the text ends inside a quoted field
  std::uint64_t open_quote_line = 0;
};

inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(text.substr(begin, i + 1 - begin));
      begin = i + 1;
    }
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

inline Read read(std::string_view text, char delimiter, char quote) {
  enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatLineEnd };
  Read out;
  State state = State::StartRecord;
  std::vector<std::string> fields;
  std::string field;
  std::uint64_t line = 0;
  std::uint64_t record_line = 1;
  const auto save = [&] {
    fields.push_back(field);
    field.clear();
  };
  const auto end_record = [&] {
    if (!fields.empty()) {
      out.records.push_back(fields);
      out.record_lines.push_back(record_line);
    }
    fields.clear();
  };
  for (const std::string_view text_line : lines_of(text)) {
    ++line;
    if (state == State::StartRecord) record_line = line;
    for (const char c : text_line) {
      const bool line_end = c == '\n' || c == '\r';
      switch (state) {
        case State::StartRecord:
          if (line_end) {
            state = State::EatLineEnd;
            break;
          }
          state = State::StartField;
          [[fallthrough]];
        case State::StartField:
          if (line_end) {
            save();
            state = State::EatLineEnd;
          } else if (c == quote) {
            state = State::InQuoted;
            out.open_quote_line = line;
          } else if (c == delimiter) {
            save();
          } else {
            field += c;
            state = State::InField;
          }
          break;
        case State::InField:
          if (line_end) {
            save();
            state = State::EatLineEnd;
          } else if (c == delimiter) {
            save();
            state = State::StartField;
          } else {
            field += c;
          }
          break;
        case State::InQuoted:
          if (c == quote) {
            state = State::QuoteInQuoted;
          } else {
            field += c;
          }
          break;
        case State::QuoteInQuoted:
          if (c == quote) {
            field += c;
            state = State::InQuoted;
          } else if (c == delimiter) {
            save();
            state = State::StartField;
          } else if (line_end) {
            save();
            state = State::EatLineEnd;
          } else {
            field += c;
            state = State::InField;
          }
          break;
        case State::EatLineEnd:
          break;  // the rest of a line end: only LF after CR reaches here
      }
    }
    // The end of the line.
    switch (state) {
      case State::StartField:
      case State::InField:
      case State::QuoteInQuoted:
        save();
        state = State::StartRecord;
        end_record();
        break;
      case State::EatLineEnd:
      case State::StartRecord:
        state = State::StartRecord;
        end_record();
        break;
      case State::InQuoted:
        break;  // the record goes on on the next line
    }
  }
  if (state == State::InQuoted) {
    out.open_quote = true;
    save();
    end_record();
  }
  return out;
}

}  // namespace csv_reader_model
