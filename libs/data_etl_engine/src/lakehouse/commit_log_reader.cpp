#include "commit_log_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "detail/byte_search.hpp"

namespace data_etl_engine::detail {
namespace {

using Record = CommitLogReader::Record;

// The JSON type a known member must have: an object holding another record, a string, an
// unsigned 64-bit integer or a boolean.
enum class Kind { Object, String, Unsigned, Boolean };

// One member of one record: its name, its type, whether the record needs it, and where its
// value goes in the line's actions, through the one accessor its kind uses. An object member
// also says which record it holds and marks its action present; the three actions of a line's
// object may be null, meaning absent.
struct MemberRule {
  Record record;
  std::string_view name;
  Kind kind;
  bool required = false;
  Record holds = Record::Action;                     // Object
  bool& (*present)(LineActions&) = nullptr;          // Object
  LineText& (*text)(LineActions&) = nullptr;         // String
  std::uint64_t& (*number)(LineActions&) = nullptr;  // Unsigned
  bool& (*flag)(LineActions&) = nullptr;             // Boolean
};

// The format, whole. Adding a member is one row here.
constexpr MemberRule MEMBERS[] = {
    {.record = Record::Action,
     .name = "add",
     .kind = Kind::Object,
     .holds = Record::Add,
     .present = [](LineActions& a) -> bool& { return a.has_add; }},
    {.record = Record::Action,
     .name = "remove",
     .kind = Kind::Object,
     .holds = Record::Remove,
     .present = [](LineActions& a) -> bool& { return a.has_remove; }},
    {.record = Record::Action,
     .name = "commit_info",
     .kind = Kind::Object,
     .holds = Record::CommitInfo,
     .present = [](LineActions& a) -> bool& { return a.has_commit_info; }},
    {.record = Record::Add,
     .name = "path",
     .kind = Kind::String,
     .required = true,
     .text = [](LineActions& a) -> LineText& { return a.add.path; }},
    {.record = Record::Add,
     .name = "size_bytes",
     .kind = Kind::Unsigned,
     .required = true,
     .number = [](LineActions& a) -> std::uint64_t& { return a.add.size_bytes; }},
    {.record = Record::Add,
     .name = "modification_time_ms",
     .kind = Kind::Unsigned,
     .required = true,
     .number = [](LineActions& a) -> std::uint64_t& { return a.add.modification_time_ms; }},
    {.record = Record::Add,
     .name = "data_change",
     .kind = Kind::Boolean,
     .required = true,
     .flag = [](LineActions& a) -> bool& { return a.add.data_change; }},
    {.record = Record::Remove,
     .name = "path",
     .kind = Kind::String,
     .required = true,
     .text = [](LineActions& a) -> LineText& { return a.remove.path; }},
    {.record = Record::Remove,
     .name = "deletion_timestamp_ms",
     .kind = Kind::Unsigned,
     .required = true,
     .number = [](LineActions& a) -> std::uint64_t& { return a.remove.deletion_timestamp_ms; }},
    {.record = Record::CommitInfo,
     .name = "version",
     .kind = Kind::Unsigned,
     .required = true,
     .number = [](LineActions& a) -> std::uint64_t& { return a.commit_info.version; }},
    {.record = Record::CommitInfo,
     .name = "operation",
     .kind = Kind::String,
     .required = true,
     .text = [](LineActions& a) -> LineText& { return a.commit_info.operation; }},
    {.record = Record::CommitInfo,
     .name = "timestamp_ms",
     .kind = Kind::Unsigned,
     .required = true,
     .number = [](LineActions& a) -> std::uint64_t& { return a.commit_info.timestamp_ms; }},
};
static_assert(std::size(MEMBERS) <= 32, "members are counted in the bits of an unsigned");

constexpr std::size_t RECORDS = 4;

// Each row sets the accessor of its kind and no other, and only an object says what it holds.
constexpr bool sets_what_its_kind_needs(const MemberRule& rule) {
  return (rule.present != nullptr) == (rule.kind == Kind::Object) &&
         (rule.text != nullptr) == (rule.kind == Kind::String) &&
         (rule.number != nullptr) == (rule.kind == Kind::Unsigned) &&
         (rule.flag != nullptr) == (rule.kind == Kind::Boolean) &&
         (rule.kind == Kind::Object || rule.holds == Record::Action) &&
         (rule.kind != Kind::Object || rule.holds != Record::Action);
}
static_assert(std::all_of(std::begin(MEMBERS), std::end(MEMBERS), sets_what_its_kind_needs),
              "a member row must set exactly what its kind needs");

// The rows of a record stand together and in the order of the records, so each record's
// members are one range of the table; and no record knows a name twice.
constexpr bool grouped_and_unique() {
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    if (i > 0 && MEMBERS[i].record < MEMBERS[i - 1].record) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (MEMBERS[j].record == MEMBERS[i].record && MEMBERS[j].name == MEMBERS[i].name) {
        return false;
      }
    }
  }
  return true;
}
static_assert(grouped_and_unique(), "member rows must be grouped by record, each name once");

// Where each record's rows begin in MEMBERS; the next record's begin is where they end.
constexpr auto FIRST_MEMBER = [] {
  std::array<std::size_t, RECORDS + 1> first{};
  for (std::size_t record = 0; record <= RECORDS; ++record) {
    first[record] = std::size(MEMBERS);
    for (std::size_t i = std::size(MEMBERS); i-- > 0;) {
      if (static_cast<std::size_t>(MEMBERS[i].record) >= record) first[record] = i;
    }
  }
  return first;
}();

constexpr unsigned bit(std::size_t index) noexcept { return 1U << index; }

// The bits of the members `record` must have.
constexpr auto REQUIRED = [] {
  std::array<unsigned, RECORDS> required{};
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    if (MEMBERS[i].required) required[static_cast<std::size_t>(MEMBERS[i].record)] |= bit(i);
  }
  return required;
}();

// Each member's name as nearly every line spells it: quoted, with no escape, and the colon
// right after it; and with the comma before it, as it follows another member's value. A line
// that spells it so is read with one compare, and any other spelling the slow way.
constexpr std::size_t SPELLING_MAX = 32;
struct Spelling {
  std::array<char, SPELLING_MAX> bytes{};
  std::size_t size = 0;

  constexpr std::string_view view() const noexcept { return {bytes.data() + 1, size - 1}; }
  constexpr std::string_view after_comma() const noexcept { return {bytes.data(), size}; }
};
constexpr auto SPELLINGS = [] {
  std::array<Spelling, std::size(MEMBERS)> spellings{};
  for (std::size_t i = 0; i < std::size(MEMBERS); ++i) {
    Spelling& spelling = spellings[i];
    const auto put = [&spelling](char c) { spelling.bytes[spelling.size++] = c; };
    put(',');
    put('"');
    for (const char c : MEMBERS[i].name) put(c);
    put('"');
    put(':');
  }
  return spellings;
}();
static_assert(std::all_of(std::begin(MEMBERS), std::end(MEMBERS),
                          [](const MemberRule& rule) {
                            return rule.name.size() + 4 <= SPELLING_MAX &&
                                   rule.name.find_first_of("\\\"") == std::string_view::npos;
                          }),
              "a member's spelling must fit and need no escape");

// Whether member `I` is called `name`: a compare of a size known where it is compiled.
template <std::size_t I>
bool is_named(std::string_view name) noexcept {
  constexpr std::string_view KNOWN = MEMBERS[I].name;
  return name.size() == KNOWN.size() && detail::same_bytes(name.data(), KNOWN.data(), KNOWN.size());
}

// The index of record `R`'s member called `name`, or nothing when it knows no such member.
constexpr std::size_t UNKNOWN = std::size(MEMBERS);
// The member of a shape's last run, which no value follows.
constexpr std::size_t END_OF_LINE = UNKNOWN + 1;
template <Record R>
std::size_t member_of(std::string_view name) noexcept {
  constexpr std::size_t FIRST = FIRST_MEMBER[static_cast<std::size_t>(R)];
  constexpr std::size_t END = FIRST_MEMBER[static_cast<std::size_t>(R) + 1];
  std::size_t found = UNKNOWN;
  const auto find = [&]<std::size_t... K>(std::index_sequence<K...>) {
    static_cast<void>(((is_named<FIRST + K>(name) && (found = FIRST + K, true)) || ...));
  };
  find(std::make_index_sequence<END - FIRST>{});
  return found;
}

}  // namespace

bool CommitLogReader::read(std::string_view line, LineActions& actions) {
  // A byte-order mark may open the text, as JSON readers accept.
  if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
  if (read_shaped(line, actions)) return true;
  json_.reset(line);
  actions.has_add = actions.has_remove = actions.has_commit_info = false;
  names_.clear();
  name_spans_.clear();
  spans_.clear();
  json_.skip_white_space();
  if (json_.at_end() || json_.peek() != '{' || !object<Record::Action>(actions)) return false;
  json_.skip_white_space();
  if (!json_.at_end()) return false;
  learn(line, actions);
  return true;
}

// Keeps the shape of a valid line that the general reading has just read, in place of the one
// learnt longest ago, unless it is one of those kept. A line whose bytes between values are
// many is not kept: its shape would cost more to keep than it saves.
void CommitLogReader::learn(std::string_view line, const LineActions& actions) {
  constexpr std::size_t MOST_BYTES = 512;
  constexpr std::size_t MOST_VALUES = 32;
  std::size_t between = line.size();
  for (const Span& span : spans_) between -= static_cast<std::size_t>(span.end - span.begin);
  if (between > MOST_BYTES || spans_.size() > MOST_VALUES) return;
  Shape learnt;
  const char* at = line.data();
  const auto run = [&learnt](const char* from, std::size_t size, std::size_t member) {
    Gap gap{learnt.bytes.size(), size, member};
    if (size <= gap.pattern.size()) {
      std::memcpy(gap.pattern.data(), from, size);
      gap.mask = static_cast<std::uint32_t>((std::uint64_t{1} << size) - 1);
    }
    learnt.gaps.push_back(gap);
    learnt.bytes.append(from, size);
  };
  for (const Span& span : spans_) {
    run(at, static_cast<std::size_t>(span.begin - at), span.member);
    at = span.end;
  }
  run(at, static_cast<std::size_t>(line.data() + line.size() - at), END_OF_LINE);
  learnt.has_add = actions.has_add;
  learnt.has_remove = actions.has_remove;
  learnt.has_commit_info = actions.has_commit_info;
  // How many steps (a run and the value after it) two shapes share from the start.
  const auto shared = [](const Shape& a, const Shape& b) {
    std::size_t step = 0;
    for (; step < a.gaps.size() && step < b.gaps.size(); ++step) {
      const Gap& x = a.gaps[step];
      const Gap& y = b.gaps[step];
      if (x.size != y.size || x.member != y.member ||
          !same_bytes(a.bytes.data() + x.at, b.bytes.data() + y.at, x.size)) {
        break;
      }
    }
    return step;
  };
  for (std::size_t kept = 0; kept < shapes_learnt_; ++kept) {
    const Shape& other = shapes_[kept];
    if (shared(other, learnt) == learnt.gaps.size() && other.gaps.size() == learnt.gaps.size() &&
        other.has_add == learnt.has_add && other.has_remove == learnt.has_remove &&
        other.has_commit_info == learnt.has_commit_info) {
      return;
    }
  }
  const std::size_t slot = next_shape_;
  next_shape_ = (next_shape_ + 1) % SHAPES;
  shapes_learnt_ = std::max(shapes_learnt_, slot + 1);
  shapes_[slot] = std::move(learnt);
  for (std::size_t other = 0; other < shapes_learnt_; ++other) {
    shared_steps_[slot][other] = shared_steps_[other][slot] = shared(shapes_[slot], shapes_[other]);
  }
  last_shape_ = slot;
}

// Whether the line's bytes from `at`, up to `end`, begin with `gap`'s run of `shape`.
bool CommitLogReader::same_run(const Gap& gap, const Shape& shape, const char* at,
                               const char* end) noexcept {
#if defined(__SSE2__)
  if (gap.mask != 0 && end - at >= 32) {
    const std::uint32_t same = same_bytes_of_16(at, gap.pattern.data()) |
                               same_bytes_of_16(at + 16, gap.pattern.data() + 16) << 16;
    return (same & gap.mask) == gap.mask;
  }
#endif
  return static_cast<std::size_t>(end - at) >= gap.size &&
         same_bytes(at, shape.bytes.data() + gap.at, gap.size);
}

// Reads `line` as a line of a shape kept: its bytes between values must be the shape's, and
// each value one its member takes. Where the line and a shape part, a shape that shares every
// step before goes on from there, so that no value is read twice: an add with partition values
// goes on from an add without, at its last run. False when no shape does, or at a value of
// another form, having set what it had read, for the general reading to read the line again.
bool CommitLogReader::read_shaped(std::string_view line, LineActions& actions) {
  if (shapes_learnt_ == 0) return false;
  const char* at = line.data();
  const char* const end = at + line.size();
  const auto value_of = [&]<std::size_t... K>(std::size_t member, std::index_sequence<K...>) {
    bool read = false;
    static_cast<void>(((member == K && (read = shaped_value<K>(at, end, actions), true)) || ...));
    return read;
  };
  std::size_t current = last_shape_;
  unsigned tried = 0;  // the shapes whose run at `step` the line has not
  for (std::size_t step = 0;;) {
    const Shape& shape = shapes_[current];
    const Gap& gap = shape.gaps[step];
    const bool last = step + 1 == shape.gaps.size();
    if (same_run(gap, shape, at, end) &&
        (!last || static_cast<std::size_t>(end - at) == gap.size)) {
      if (last) {
        actions.has_add = shape.has_add;
        actions.has_remove = shape.has_remove;
        actions.has_commit_info = shape.has_commit_info;
        last_shape_ = current;
        return true;
      }
      at += gap.size;
      if (gap.member == UNKNOWN) {
        if (!unknown_value(line, at)) return false;
      } else if (!value_of(gap.member, std::make_index_sequence<std::size(MEMBERS)>{})) {
        return false;
      }
      ++step;
      tried = 0;
      continue;
    }
    tried |= 1U << current;
    std::size_t next = 0;
    while (next < shapes_learnt_ &&
           ((tried & (1U << next)) != 0 || shared_steps_[current][next] < step)) {
      ++next;
    }
    if (next == shapes_learnt_) return false;
    current = next;
  }
}

// Skips the value at `at` of a member the format does not know, any JSON value: a plain string
// or a literal here, any other by the tokenizer, which marks the line only if the value holds a
// string.
bool CommitLogReader::unknown_value(std::string_view line, const char*& at) {
  const char* const end = line.data() + line.size();
  if (at != end && *at == '"') {
    const char* const close = JsonTokenizer::plain_string_end(at + 1, end);
    if (close != end && *close == '"') {
      at = close + 1;
      return true;
    }
  } else if (end - at >= 4 &&
             (std::memcmp(at, "true", 4) == 0 || std::memcmp(at, "null", 4) == 0)) {
    at += 4;
    return true;
  }
  json_.reset_unmarked(line);
  json_.seek(at);
  if (!json_.skip_value()) return false;
  at = json_.position();
  return true;
}

// The value of member `I` at `at`, of the commonest forms only: a string with no escape and no
// byte above ASCII, an unsigned integer of at most 15 digits, or a boolean. False for any other,
// which the general reading reads.
template <std::size_t I>
bool CommitLogReader::shaped_value(const char*& at, const char* end,
                                   LineActions& actions) noexcept {
  constexpr MemberRule RULE = MEMBERS[I];
  if constexpr (RULE.kind == Kind::Object) {
    return false;  // its members are the shape's values
  } else if constexpr (RULE.kind == Kind::String) {
    if (at == end || *at != '"') return false;
    const char* const close = JsonTokenizer::plain_string_end(at + 1, end);
    if (close == end || *close != '"') return false;
    RULE.text(actions).set(std::string_view(at + 1, static_cast<std::size_t>(close - at - 1)),
                           true);
    at = close + 1;
    return true;
  } else if constexpr (RULE.kind == Kind::Unsigned) {
    const char* after = nullptr;
    if (end - at >= 16) {
      if (!JsonTokenizer::short_unsigned_at(at, end, RULE.number(actions), after)) return false;
      at = after;
      return true;
    }
    // A number that ends a line's last record: its bytes, with bytes that are no digit after
    // them, read the same way.
    std::array<char, 16> padded{};
    std::memcpy(padded.data(), at, static_cast<std::size_t>(end - at));
    if (!JsonTokenizer::short_unsigned_at(padded.data(), padded.data() + padded.size(),
                                          RULE.number(actions), after)) {
      return false;
    }
    at += after - padded.data();
    return true;
  } else {
    const auto size = static_cast<std::size_t>(end - at);
    if (size >= 4 && std::memcmp(at, "true", 4) == 0) {
      RULE.flag(actions) = true;
      at += 4;
      return true;
    }
    if (size >= 5 && std::memcmp(at, "false", 5) == 0) {
      RULE.flag(actions) = false;
      at += 5;
      return true;
    }
    return false;
  }
}

// Reads the value of member `I`, which must come next, into its place in `actions`. Each member
// has its own copy, so its kind and its place are known where it is compiled: no branch on the
// kind and no call through a pointer.
template <std::size_t I>
bool CommitLogReader::member_value(LineActions& actions) {
  constexpr MemberRule RULE = MEMBERS[I];
  if constexpr (RULE.kind == Kind::Object) {
    // null: the action is absent.
    if (json_.peek() == 'n') return json_.consume("null");
    if (json_.peek() != '{') return false;
    RULE.present(actions) = true;
    return object<RULE.holds>(actions);
  } else {
    const char* const begin = json_.position();
    if constexpr (RULE.kind == Kind::String) {
      std::string_view text;
      if (!json_.string(text)) return false;
      RULE.text(actions).set(text, json_.views_input(text));
    } else if constexpr (RULE.kind == Kind::Unsigned) {
      bool is_unsigned = false;
      if (!json_.number(is_unsigned, RULE.number(actions)) || !is_unsigned) return false;
    } else {
      if (json_.consume("true")) {
        RULE.flag(actions) = true;
      } else if (json_.consume("false")) {
        RULE.flag(actions) = false;
      } else {
        return false;
      }
    }
    spans_.push_back({begin, json_.position(), I});
    return true;
  }
}

// After a member's value: a comma and the white space after it, or the closing brace, which
// sets `closed`. A comma nearly always follows the value at once.
// Inline, as the lambda it was: it runs after every member of every line.
__attribute__((always_inline)) inline bool CommitLogReader::after_value(bool& closed) noexcept {
  if (!json_.consume(',')) {
    json_.skip_white_space();
    if (json_.consume('}')) {
      closed = true;
      return true;
    }
    if (!json_.consume(',')) return false;
  }
  json_.skip_white_space();
  return true;
}

// Nearly every object gives its known members first, in the table's order and spelled as
// SPELLINGS has them: they are read in one straight run, with no look-up. The run stops at the
// first name that is not the next member's spelling, and leaves in `read` what it has seen, so
// that other_members goes on from there as if it had read those members itself. False when the
// line breaks a rule.
template <CommitLogReader::Record R>
bool CommitLogReader::members_in_order(LineActions& actions, ObjectRead& read) {
  constexpr std::size_t FIRST = FIRST_MEMBER[static_cast<std::size_t>(R)];
  constexpr std::size_t END = FIRST_MEMBER[static_cast<std::size_t>(R) + 1];
  bool in_order = true;
  bool failed = false;
  const auto next_in_order = [&](auto member) {
    constexpr std::size_t I = decltype(member)::value;
    if (!in_order) return;
    // The first member opens the object; each later one comes with the comma before it.
    if (!json_.consume(I == FIRST ? SPELLINGS[I].view() : SPELLINGS[I].after_comma())) {
      in_order = false;
      if (I != FIRST && !after_value(read.closed)) failed = true;
      return;
    }
    json_.skip_white_space();
    read.seen |= bit(I);
    read.guess = I + 1;
    if (json_.at_end() || !member_value<I>(actions)) {
      failed = true;
      in_order = false;
    } else if (I + 1 == END) {
      in_order = false;
      if (!after_value(read.closed)) failed = true;
    }
  };
  [&next_in_order]<std::size_t... K>(std::index_sequence<K...>) {
    (next_in_order(std::integral_constant<std::size_t, FIRST + K>{}), ...);
  }
  (std::make_index_sequence<END - FIRST>{});
  return !failed;
}

// The members after the in-order run, in any order and spelling, unknown ones among them, up to
// the closing brace. False when the line breaks a rule.
template <CommitLogReader::Record R>
bool CommitLogReader::other_members(LineActions& actions, ObjectRead& read) {
  constexpr std::size_t FIRST = FIRST_MEMBER[static_cast<std::size_t>(R)];
  constexpr std::size_t END = FIRST_MEMBER[static_cast<std::size_t>(R) + 1];
  constexpr auto MEMBERS_OF_R = std::make_index_sequence<END - FIRST>{};
  // Whether member `guess` is spelled next as nearly every line spells it; each compare is of a
  // size known where it is compiled.
  const auto consume_spelling = [this]<std::size_t... K>(std::size_t guess,
                                                         std::index_sequence<K...>) {
    return ((guess == FIRST + K && json_.consume(SPELLINGS[FIRST + K].view())) || ...);
  };
  const auto value_of = [&]<std::size_t... K>(std::size_t member, std::index_sequence<K...>) {
    bool found = false;
    static_cast<void>(
        ((member == FIRST + K && (found = member_value<FIRST + K>(actions), true)) || ...));
    return found;
  };
  while (!read.closed) {
    std::string_view name;
    std::size_t member = UNKNOWN;
    if (read.guess < END && consume_spelling(read.guess, MEMBERS_OF_R)) {
      member = read.guess;
      json_.skip_white_space();
    } else {
      if (!json_.name(name)) return false;
      member = member_of<R>(name);
    }
    if (member == UNKNOWN) {
      // Kept to find a name given twice once the object is read.
      name_spans_.emplace_back(names_.size(), name.size());
      names_ += name;
    } else if ((read.seen & bit(member)) != 0) {
      return false;  // given twice
    } else {
      read.seen |= bit(member);
      read.guess = member + 1;
    }
    if (json_.at_end()) return false;
    if (member == UNKNOWN) {
      const char* const begin = json_.position();
      if (!json_.skip_value()) return false;
      unknown_spans(begin, json_.position());
    } else if (!value_of(member, MEMBERS_OF_R)) {
      return false;
    }
    if (!after_value(read.closed)) return false;
  }
  return true;
}

// An object of record `R`, from its opening brace on: its members in the usual order, then any
// others, then the checks that need the whole object.
template <CommitLogReader::Record R>
bool CommitLogReader::object(LineActions& actions) {
  static_cast<void>(json_.consume('{'));
  const std::size_t first_name = name_spans_.size();
  ObjectRead read{0, FIRST_MEMBER[static_cast<std::size_t>(R)], false};
  json_.skip_white_space();
  read.closed = json_.consume('}');
  if (!read.closed && !members_in_order<R>(actions, read)) return false;
  if (!other_members<R>(actions, read)) return false;
  // Unknown names are rare, and two of them rarer still.
  if (name_spans_.size() - first_name >= 2 && !names_are_unique(first_name)) return false;
  name_spans_.resize(first_name);
  constexpr unsigned REQUIRED_OF_R = REQUIRED[static_cast<std::size_t>(R)];
  return (read.seen & REQUIRED_OF_R) == REQUIRED_OF_R;
}

// The spans of a value a record does not know, valid JSON from `begin` to `end`: each member's
// value of an object whose members' values are none of them an object or an array, so that a
// shape has the object's names and structure among its runs and reads only those values (a
// partition's values, say); the whole value of any other.
void CommitLogReader::unknown_spans(const char* begin, const char* end) {
  const auto whole = [&] { spans_.push_back({begin, end, UNKNOWN}); };
  const auto white = JsonTokenizer::is_white_space;
  // The end of the string whose opening quote is at `at`: the value is valid, so its closing
  // quote is the first quote no backslash escapes.
  const auto string_end = [](const char* at) {
    for (++at; *at != '"'; ++at) at += *at == '\\' ? 1 : 0;
    return at + 1;
  };
  if (*begin != '{') return whole();
  const std::size_t first = spans_.size();
  const char* at = begin + 1;
  while (at != end && white(*at)) ++at;
  if (*at == '}') return whole();
  for (;;) {
    at = string_end(at);  // the name
    while (white(*at) || *at == ':') ++at;
    if (*at == '{' || *at == '[') {
      spans_.resize(first);
      return whole();
    }
    const char* const value = at;
    if (*at == '"') {
      at = string_end(at);
    } else {
      while (at != end && *at != ',' && *at != '}' && !white(*at)) ++at;
    }
    spans_.push_back({value, at, UNKNOWN});
    while (white(*at)) ++at;
    if (*at == '}') return;
    ++at;  // the comma
    while (white(*at)) ++at;
  }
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

}  // namespace data_etl_engine::detail
