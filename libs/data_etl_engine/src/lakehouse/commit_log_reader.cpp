#include "commit_log_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace data_etl_engine::lakehouse {
namespace {

using Record = CommitLogReader::Record;

// The JSON type a known member must have: an object holding another record, a string, an
// unsigned 64-bit integer or a boolean.
enum class Kind { Object, String, Unsigned, Boolean };

// One member of one record: its name, its type, whether the record needs it, and where its
// value goes in the line's actions. An object member also says which record it holds and
// marks its action present; the three actions of a line's object may be null, meaning absent.
struct MemberRule {
  Record record;
  std::string_view name;
  Kind kind;
  bool required;
  Record holds = Record::Action;
  bool& (*present)(LineActions&) = nullptr;
  std::string& (*text)(LineActions&) = nullptr;
  std::uint64_t& (*number)(LineActions&) = nullptr;
  bool& (*flag)(LineActions&) = nullptr;
};

// The format, whole. Adding a member is one line here.
constexpr MemberRule MEMBERS[] = {
    {Record::Action, "add", Kind::Object, false, Record::Add,
     [](LineActions& a) -> bool& { return a.has_add; }},
    {Record::Action, "remove", Kind::Object, false, Record::Remove,
     [](LineActions& a) -> bool& { return a.has_remove; }},
    {Record::Action, "commit_info", Kind::Object, false, Record::CommitInfo,
     [](LineActions& a) -> bool& { return a.has_commit_info; }},
    {Record::Add,
     "path",
     Kind::String,
     true,
     {},
     {},
     [](LineActions& a) -> std::string& { return a.add.path; }},
    {Record::Add,
     "size_bytes",
     Kind::Unsigned,
     true,
     {},
     {},
     {},
     [](LineActions& a) -> std::uint64_t& { return a.add.size_bytes; }},
    {Record::Add,
     "modification_time_ms",
     Kind::Unsigned,
     true,
     {},
     {},
     {},
     [](LineActions& a) -> std::uint64_t& { return a.add.modification_time_ms; }},
    {Record::Add,
     "data_change",
     Kind::Boolean,
     true,
     {},
     {},
     {},
     {},
     [](LineActions& a) -> bool& { return a.add.data_change; }},
    {Record::Remove,
     "path",
     Kind::String,
     true,
     {},
     {},
     [](LineActions& a) -> std::string& { return a.remove.path; }},
    {Record::Remove,
     "deletion_timestamp_ms",
     Kind::Unsigned,
     true,
     {},
     {},
     {},
     [](LineActions& a) -> std::uint64_t& { return a.remove.deletion_timestamp_ms; }},
    {Record::CommitInfo,
     "version",
     Kind::Unsigned,
     true,
     {},
     {},
     {},
     [](LineActions& a) -> std::uint64_t& { return a.commit_info.version; }},
    {Record::CommitInfo,
     "operation",
     Kind::String,
     true,
     {},
     {},
     [](LineActions& a) -> std::string& { return a.commit_info.operation; }},
    {Record::CommitInfo,
     "timestamp_ms",
     Kind::Unsigned,
     true,
     {},
     {},
     {},
     [](LineActions& a) -> std::uint64_t& { return a.commit_info.timestamp_ms; }},
};
static_assert(std::size(MEMBERS) <= 32, "members are counted in the bits of an unsigned");

constexpr unsigned bit(std::size_t index) noexcept { return 1U << index; }

// The bits of the members `record` must have.
constexpr auto REQUIRED = [] {
  std::array<unsigned, 4> required{};
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    if (MEMBERS[i].required) required[static_cast<std::size_t>(MEMBERS[i].record)] |= bit(i);
  }
  return required;
}();

// The index of `record`'s member called `name`, or nothing when it knows no such member.
constexpr std::size_t UNKNOWN = std::size(MEMBERS);
std::size_t member_of(Record record, std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    if (MEMBERS[i].record == record && MEMBERS[i].name == name) return i;
  }
  return UNKNOWN;
}

}  // namespace

bool CommitLogReader::read(std::string_view line, LineActions& actions) {
  // A byte-order mark may open the text, as JSON readers accept.
  if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
  json_.reset(line);
  actions.has_add = actions.has_remove = actions.has_commit_info = false;
  names_.clear();
  name_spans_.clear();
  json_.skip_white_space();
  if (json_.at_end() || json_.peek() != '{' || !object(Record::Action, actions)) return false;
  json_.skip_white_space();
  return json_.at_end();
}

// An object of `record`, from its opening brace on.
bool CommitLogReader::object(Record record, LineActions& actions) {
  static_cast<void>(json_.take('{'));
  const std::size_t first_name = name_spans_.size();
  unsigned seen = 0;
  json_.skip_white_space();
  if (!json_.take('}')) {
    for (;;) {
      if (json_.at_end() || json_.peek() != '"') return false;
      std::string_view name;
      if (!json_.string(name)) return false;
      const std::size_t member = member_of(record, name);
      if (member == UNKNOWN) {
        // Kept to find a name given twice once the object is read.
        name_spans_.emplace_back(names_.size(), name.size());
        names_ += name;
      } else if ((seen & bit(member)) != 0) {
        return false;  // given twice
      } else {
        seen |= bit(member);
      }
      json_.skip_white_space();
      if (!json_.take(':')) return false;
      json_.skip_white_space();
      if (json_.at_end()) return false;
      if (member == UNKNOWN) {
        if (!json_.skip_value()) return false;
      } else {
        const MemberRule& rule = MEMBERS[member];
        switch (rule.kind) {
          case Kind::Object:
            // null: the action is absent.
            if (json_.peek() == 'n') {
              if (!json_.take("null")) return false;
              break;
            }
            if (json_.peek() != '{') return false;
            rule.present(actions) = true;
            if (!object(rule.holds, actions)) return false;
            break;
          case Kind::String: {
            std::string_view text;
            if (json_.peek() != '"' || !json_.string(text)) return false;
            rule.text(actions).assign(text);
            break;
          }
          case Kind::Unsigned: {
            bool is_unsigned = false;
            if (!json_.number(is_unsigned, rule.number(actions)) || !is_unsigned) return false;
            break;
          }
          case Kind::Boolean:
            if (json_.take("true")) {
              rule.flag(actions) = true;
            } else if (json_.take("false")) {
              rule.flag(actions) = false;
            } else {
              return false;
            }
            break;
        }
      }
      json_.skip_white_space();
      if (json_.take('}')) break;
      if (!json_.take(',')) return false;
      json_.skip_white_space();
    }
  }
  if (!names_are_unique(first_name)) return false;
  name_spans_.resize(first_name);
  const unsigned required = REQUIRED[static_cast<std::size_t>(record)];
  return (seen & required) == required;
}

// Whether the unknown names from `first` on, those of the object just read, are all
// different: sorted once, so an object of many members costs n log n, not n squared.
bool CommitLogReader::names_are_unique(std::size_t first) noexcept {
  const auto begin = name_spans_.begin() + static_cast<std::ptrdiff_t>(first);
  if (name_spans_.end() - begin < 2) return true;
  const auto text = [this](const std::pair<std::size_t, std::size_t>& span) {
    return std::string_view(names_).substr(span.first, span.second);
  };
  std::sort(begin, name_spans_.end(),
            [&text](const auto& a, const auto& b) { return text(a) < text(b); });
  return std::adjacent_find(begin, name_spans_.end(), [&text](const auto& a, const auto& b) {
           return text(a) == text(b);
         }) == name_spans_.end();
}

}  // namespace data_etl_engine::lakehouse
