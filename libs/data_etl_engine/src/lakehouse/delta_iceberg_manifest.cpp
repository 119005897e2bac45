#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "data_etl_engine/detail/text.hpp"
#include "data_etl_engine/detail/text_hash.hpp"

namespace data_etl_engine::lakehouse {
namespace {

using Json = nlohmann::json;

// What one valid line asks for: an add (applied first) and a remove.
struct LineActions {
  std::optional<std::string> add_path;
  std::uint64_t add_size = 0;
  std::optional<std::string> remove_path;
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

Member member_of(Record record, std::string_view name) {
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

unsigned bit(Member member) { return 1U << static_cast<unsigned>(member); }

unsigned required_members(Record record) {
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
  bool boolean(bool) { return scalar(Kind::Boolean); }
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
        return open(Record::Add);
      case Member::Remove:
        return open(Record::Remove);
      case Member::CommitInfo:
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
    } else {
      if (std::find(frame.unknown.begin(), frame.unknown.end(), name) != frame.unknown.end()) {
        return false;  // given twice
      }
      frame.unknown.push_back(name);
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
    std::vector<std::string> unknown;  // names of members it does not know, for duplicates
  };

  bool open(Record record) {
    if (depth_ == stack_.size()) return false;
    Frame& frame = stack_[depth_++];
    frame.record = record;
    frame.seen = 0;
    frame.unknown.clear();
    return true;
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
        if (stack_[depth_ - 1].record == Record::Add) {
          actions.add_path = std::move(*string_value_);
        } else {
          actions.remove_path = std::move(*string_value_);
        }
        return true;
      case Member::SizeBytes:
        actions.add_size = unsigned_value_;
        return kind == Kind::Unsigned;
      case Member::ModificationTime:
      case Member::DeletionTimestamp:
      case Member::Version:
      case Member::Timestamp:
        return kind == Kind::Unsigned;
      case Member::DataChange:
        return kind == Kind::Boolean;
      case Member::Operation:
        return kind == Kind::String;
    }
    return false;
  }

  std::array<Frame, 2> stack_;  // the action object and at most one record inside it
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  Member pending_ = Member::Unknown;
  std::uint64_t unsigned_value_ = 0;
  Json::string_t* string_value_ = nullptr;
};

std::optional<LineActions> read_line(std::string_view line) {
  ActionReader reader;
  // Strict: nothing but JSON white space may follow the document.
  if (!Json::sax_parse(line.begin(), line.end(), &reader, Json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return std::move(reader.actions);
}

}  // namespace

DeltaTableSnapshot replay_delta_log(std::span<const std::string_view> lines) {
  std::unordered_set<std::string, detail::TextHash, std::equal_to<>> live;
  std::uint64_t total = 0;
  for (const std::string_view raw : lines) {
    const std::string_view line = detail::trim(raw);
    if (line.empty()) continue;
    std::optional<LineActions> actions = read_line(line);
    if (!actions) continue;
    if (actions->add_path) {
      // The total saturates instead of wrapping around.
      total = actions->add_size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + actions->add_size;
      live.insert(std::move(*actions->add_path));
    }
    if (actions->remove_path) {
      if (const auto found = live.find(*actions->remove_path); found != live.end()) {
        live.erase(found);
      }
    }
  }
  DeltaTableSnapshot snapshot;
  snapshot.table_path = TABLE_PATH;
  snapshot.active_files.assign(live.begin(), live.end());
  std::sort(snapshot.active_files.begin(), snapshot.active_files.end());
  snapshot.total_size_bytes = total;
  snapshot.commit_version = COMMIT_VERSION;
  return snapshot;
}

}  // namespace data_etl_engine::lakehouse
