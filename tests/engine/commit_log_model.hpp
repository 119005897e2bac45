// The commit-log reader as it was first written, on nlohmann/json's strict SAX parser: the
// model the library's own reader is checked against, line by line (differential tests and a
// fuzz target). It accepts exactly the lines that a strict JSON parse accepts and that keep
// every rule of the format: exact member names, required members, no member given twice in
// a record or in the line's object, null for an absent action, unsigned integers only. The
// old reader took a line with a NUL byte after the object, which the format forbids; the
// model does not.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "white_space_model.hpp"

namespace commit_log_model {

using namespace data_etl_engine::lakehouse;
using Json = nlohmann::json;

// What one valid line asks for: an add (applied first), a remove and the commit metadata.
struct LineActions {
  bool has_add = false;
  bool has_remove = false;
  bool has_commit_info = false;
  DeltaAddFile add;
  DeltaRemoveFile remove;
  DeltaCommitInfo commit_info;
};

enum class Record { Action, Add, Remove, CommitInfo };

// The members a record knows, each with the JSON type it must have.
enum class Member {
  Unknown,
  Add,
  Remove,
  CommitInfo,  // the three records, at the top level
  Path,
  SizeBytes,
  ModificationTime,
  DataChange,
  DeletionTimestamp,
  Version,
  Operation,
  Timestamp,
};

inline Member member_of(Record record, std::string_view name) {
  switch (record) {
    case Record::Action:
      if (name == "add") return Member::Add;
      if (name == "remove") return Member::Remove;
      if (name == "commit_info") return Member::CommitInfo;
      break;
    case Record::Add:
      if (name == "path") return Member::Path;
      if (name == "size_bytes") return Member::SizeBytes;
      if (name == "modification_time_ms") return Member::ModificationTime;
      if (name == "data_change") return Member::DataChange;
      break;
    case Record::Remove:
      if (name == "path") return Member::Path;
      if (name == "deletion_timestamp_ms") return Member::DeletionTimestamp;
      break;
    case Record::CommitInfo:
      if (name == "version") return Member::Version;
      if (name == "operation") return Member::Operation;
      if (name == "timestamp_ms") return Member::Timestamp;
      break;
  }
  return Member::Unknown;
}

inline unsigned bit(Member member) { return 1U << static_cast<unsigned>(member); }

inline unsigned required_members(Record record) {
  switch (record) {
    case Record::Action:
      return 0;
    case Record::Add:
      return bit(Member::Path) | bit(Member::SizeBytes) | bit(Member::ModificationTime) |
             bit(Member::DataChange);
    case Record::Remove:
      return bit(Member::Path) | bit(Member::DeletionTimestamp);
    case Record::CommitInfo:
      return bit(Member::Version) | bit(Member::Operation) | bit(Member::Timestamp);
  }
  return 0;
}

// Reads one line's document straight into LineActions, building no value tree. Any event
// that breaks a rule returns false, which stops the parse and rejects the line. Values of
// members it does not know are skipped by counting their nesting.
class ActionReader {
 public:
  LineActions actions;

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool value) {
    boolean_value_ = value;
    return scalar(Kind::Boolean);
  }
  bool number_integer(Json::number_integer_t) { return scalar(Kind::Other); }
  bool number_unsigned(Json::number_unsigned_t value) {
    unsigned_value_ = value;
    return scalar(Kind::Unsigned);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Kind::Other); }
  bool string(Json::string_t& value) {
    string_value_ = &value;
    return scalar(Kind::String);
  }

  // Makes the reader ready for the next line.
  void reset() {
    actions.has_add = false;
    actions.has_remove = false;
    actions.has_commit_info = false;
    depth_ = 0;
    skip_depth_ = 0;
    pending_ = Member::Unknown;
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) return open(Record::Action);
    switch (pending_) {
      case Member::Unknown:
        skip_depth_ = 1;
        return true;
      case Member::Add:
        actions.has_add = true;
        return open(Record::Add);
      case Member::Remove:
        actions.has_remove = true;
        return open(Record::Remove);
      case Member::CommitInfo:
        actions.has_commit_info = true;
        return open(Record::CommitInfo);
      default:
        return false;  // a field that must be a scalar
    }
  }

  bool end_object() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = stack_[depth_ - 1];
    const unsigned required = required_members(frame.record);
    if ((frame.seen & required) != required) return false;
    --depth_;
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    // A document that is an array is not an action object; nor is an array a record.
    if (depth_ == 0 || pending_ != Member::Unknown) return false;
    skip_depth_ = 1;
    return true;
  }

  bool end_array() {
    if (skip_depth_ == 0) return false;  // arrays are only ever skipped
    --skip_depth_;
    return true;
  }

  bool key(Json::string_t& name) {
    if (skip_depth_ > 0) return true;
    Frame& frame = stack_[depth_ - 1];
    pending_ = member_of(frame.record, name);
    if (pending_ != Member::Unknown) {
      if ((frame.seen & bit(pending_)) != 0) return false;  // given twice
      frame.seen |= bit(pending_);
    } else if (!frame.unknown.insert(name).second) {
      return false;  // given twice
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Kind { Null, Boolean, Unsigned, String, Other };

  struct Frame {
    Record record = Record::Action;
    unsigned seen = 0;
    // Names of members it does not know, for duplicates: a set, so that a line of many
    // members costs linear time.
    std::unordered_set<std::string> unknown;
  };

  bool open(Record record) {
    if (depth_ == stack_.size()) return false;
    Frame& frame = stack_[depth_++];
    frame.record = record;
    frame.seen = 0;
    frame.unknown.clear();
    return true;
  }

  bool unsigned_into(Kind kind, std::uint64_t& field) const {
    field = unsigned_value_;
    return kind == Kind::Unsigned;
  }

  bool scalar(Kind kind) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return false;  // the document is not an object
    switch (pending_) {
      case Member::Unknown:
        return true;
      case Member::Add:
      case Member::Remove:
      case Member::CommitInfo:
        return kind == Kind::Null;  // null: the action is absent
      case Member::Path:
        if (kind != Kind::String) return false;
        (stack_[depth_ - 1].record == Record::Add ? actions.add.path : actions.remove.path)
            .assign(*string_value_);
        return true;
      case Member::Operation:
        if (kind != Kind::String) return false;
        actions.commit_info.operation.assign(*string_value_);
        return true;
      case Member::DataChange:
        actions.add.data_change = boolean_value_;
        return kind == Kind::Boolean;
      case Member::SizeBytes:
        return unsigned_into(kind, actions.add.size_bytes);
      case Member::ModificationTime:
        return unsigned_into(kind, actions.add.modification_time_ms);
      case Member::DeletionTimestamp:
        return unsigned_into(kind, actions.remove.deletion_timestamp_ms);
      case Member::Version:
        return unsigned_into(kind, actions.commit_info.version);
      case Member::Timestamp:
        return unsigned_into(kind, actions.commit_info.timestamp_ms);
    }
    return false;
  }

  std::array<Frame, 2> stack_;  // the action object and at most one record inside it
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  Member pending_ = Member::Unknown;
  std::uint64_t unsigned_value_ = 0;
  bool boolean_value_ = false;
  Json::string_t* string_value_ = nullptr;
};

// The line with every number that is not an integer from 0 to 2^64 - 1 written as 0.5, which
// no unsigned member takes either. nlohmann/json refuses a number too large for a double, which
// the format allows where a member is skipped; only tokens outside strings that follow JSON's
// grammar for a number are rewritten, so a malformed one stays malformed.
inline std::string with_plain_numbers(std::string_view line) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < line.size()) out += line[++i];
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    const auto digit = [&](std::size_t at) {
      return at < line.size() && line[at] >= '0' && line[at] <= '9';
    };
    // A number begins only where no other could be going on: "18-4" stays the one bad token.
    const bool after_number_byte =
        i != 0 && std::string_view("0123456789.eE+-").find(line[i - 1]) != std::string_view::npos;
    if ((c != '-' && !digit(i)) || after_number_byte) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + (c == '-' ? 1 : 0);
    if (!digit(end)) {
      out += c;
      ++i;
      continue;
    }
    if (line[end] == '0') {
      ++end;
    } else {
      while (digit(end)) ++end;
    }
    const std::size_t integer_end = end;
    bool plain = c != '-';
    if (end < line.size() && line[end] == '.' && digit(end + 1)) {
      plain = false;
      for (++end; digit(end);) ++end;
    }
    if (end < line.size() && (line[end] == 'e' || line[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < line.size() && (line[exponent] == '+' || line[exponent] == '-')) ++exponent;
      if (digit(exponent)) {
        plain = false;
        for (end = exponent; digit(end);) ++end;
      }
    }
    const std::string_view token = line.substr(i, end - i);
    // 2^64 - 1 has 20 digits: a longer integer, or a larger one of 20, is no unsigned value.
    plain = plain &&
            (integer_end - i < 20 || (integer_end - i == 20 && token <= "18446744073709551615"));
    // A token that number bytes follow ("-0" before "000") is no number: it stays as it is, to be
    // refused, where 0.5 would run on into a valid one.
    const bool runs_on = end < line.size() && std::string_view("0123456789.eE+-").find(line[end]) !=
                                                  std::string_view::npos;
    out += plain || runs_on ? std::string(token) : "0.5";
    i = end;
  }
  return out;
}

// Reads one trimmed line into reader.actions; false when the line breaks a rule.
inline bool read_line(std::string_view line, ActionReader& reader) {
  reader.reset();
  const std::string plain = with_plain_numbers(line);
  // Strict: nothing but JSON white space may follow the document.
  return Json::sax_parse(plain.begin(), plain.end(), &reader, Json::input_format_t::json, true);
}

inline std::optional<DeltaCommitAction> read(std::string_view line) {
  const std::string_view trimmed = white_space_model::trim(line);
  // nlohmann/json reads a NUL byte as the end of the text (for C strings), so it would take
  // `{}` followed by a NUL and anything at all; no valid line holds a raw NUL byte.
  if (trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  ActionReader reader;
  if (trimmed.empty() || !read_line(trimmed, reader)) return std::nullopt;
  DeltaCommitAction action;
  if (reader.actions.has_add) action.add = reader.actions.add;
  if (reader.actions.has_remove) action.remove = reader.actions.remove;
  if (reader.actions.has_commit_info) action.commit_info = reader.actions.commit_info;
  return action;
}

}  // namespace commit_log_model
