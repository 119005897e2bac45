// The cracker's first stage and the walks over what it leaves: one pass over the scan
// kernels' masks of line feeds, commas, quotes and the bytes that need a look at a field's edge
// splits CSV text into trimmed fields, stored as where each field ends, column by column; the
// walks hand each field's bounds back, along the rows or down tiles of rows. Private to the
// cracker and its tests.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/text.hpp"
#include "data_etl_engine/text_scan.hpp"
#include "detail/block_scan.hpp"

namespace data_etl_engine::detail::csv {

template <typename T>
using Buffer = detail::LargeBuffer<T>;

// Where a flagged field that starts far from the field before it starts; `flagged` is its
// place among the flagged fields.
struct FarStart {
  std::size_t flagged;
  std::uint64_t begin;
};

// What the split leaves for the batch, in the shape the batch keeps: for each column, the
// position in the input where each row's field ends. The columns lie side by side in one
// block, which becomes the columns' own end offsets when the batch is built, so the split
// writes no memory that the batch does not keep, and thousands of columns cost one
// allocation, not thousands.
// A field mostly starts one byte after the field stored before it (in row order) ends, just
// past a comma or a line feed; one that does not is flagged in the top bit of its end, and
// its distance from there is kept apart. A row with fewer fields than the first one is noted
// apart too, and the cells it lacks are left unwritten: the split writes nothing for padding,
// and the batch fills it in one pass down each column, where the cells lie one after another.
template <typename Offset>
struct SplitFields {
  static constexpr Offset MOVED = Offset{1} << (std::numeric_limits<Offset>::digits - 1);
  static constexpr std::uint8_t FAR = 0xFF;  // see note_distance

  Offset* column(std::size_t index) const noexcept {
    return reinterpret_cast<Offset*>(ends.data()) + index * stride;
  }

  std::size_t columns = 0;
  std::size_t rows = 0;
  std::size_t stride = 0;    // room for rows in each column
  detail::SharedBlock ends;  // column after column, `stride` entries each
  // Of each flagged field in order; FAR: see far_starts. One per field in text of quoted or
  // empty fields, so it grows as large as the ends: huge pages, no zeroing before use, and room
  // for every cell taken at the first (see note_distance).
  detail::LargeBuffer<std::uint8_t> distances;
  std::vector<FarStart> far_starts;                             // in order
  std::vector<std::pair<std::size_t, std::size_t>> short_rows;  // (row, fields), in row order
};

// Room for the rows of the split in SplitFields::ends.
template <typename Offset>
class RowStore {
 public:
  explicit RowStore(SplitFields<Offset>& fields) : fields_(fields) {}

  // Sets the columns up once the first data row is known; room for rows is guessed from
  // that row's length and the text left.
  void start(std::size_t columns, std::size_t row_length, std::size_t text_left) {
    fields_.columns = columns;
    // A few rows more than the guess, but never so many that wide rows reserve far more than
    // the text can fill: each row needs a byte per column.
    const std::size_t guess = text_left / (row_length == 0 ? 1 : row_length) / 4 * 5;
    move_to(guess + std::clamp<std::size_t>(text_left / std::max<std::size_t>(columns, 1), 1, 64),
            0);
  }

  // The guess was short (the first row was longer than the rest): twice the room, so the
  // rows are copied a bounded number of times on average.
  __attribute__((noinline)) void grow() {
    if (fields_.stride > std::numeric_limits<std::size_t>::max() / 2) {
      throw std::length_error("CSV cracker: too many rows");
    }
    move_to(2 * fields_.stride, fields_.stride);
  }

  // Where each column starts: the split stores through these, which costs it a load where a
  // multiplication by the stride would cost it a register.
  Offset* const* columns() const noexcept { return pointers_.data(); }
  std::size_t capacity() const noexcept { return fields_.stride; }

 private:
  // Lays the columns out `stride` entries apart, keeping the first `kept` of each.
  void move_to(std::size_t stride, std::size_t kept) {
    const std::size_t columns = fields_.columns;
    if (stride != 0 &&
        columns > std::numeric_limits<std::size_t>::max() / sizeof(Offset) / stride) {
      throw std::length_error("CSV cracker: too many cells");
    }
    detail::SharedBlock block(columns * stride * sizeof(Offset));
    auto* const grid = reinterpret_cast<Offset*>(block.data());
    for (std::size_t column = 0; column < columns && kept != 0; ++column) {
      std::memcpy(grid + column * stride, fields_.column(column), kept * sizeof(Offset));
    }
    fields_.ends = std::move(block);
    fields_.stride = stride;
    pointers_.resize(columns);
    for (std::size_t column = 0; column < columns; ++column) {
      pointers_[column] = fields_.column(column);
    }
  }

  SplitFields<Offset>& fields_;
  Buffer<Offset*> pointers_;
};

// The common shape of a quoted field, taken inline: one quote at each end around text that is
// plain at both ends, or around nothing. Gives the field trimmed_field would give (for an empty
// pair of quotes, nothing at `end`: both quotes go from the front); none for any other field,
// which takes the slow way.
inline std::optional<std::string_view> quoted_plain(const char* data, std::size_t begin,
                                                    std::size_t end) noexcept {
  if (end - begin < 2 || data[begin] != '"' || data[end - 1] != '"') return std::nullopt;
  if (end - begin == 2) return std::string_view(data + end, 0);
  const auto plain = [](char c) { return detail::is_plain_ascii(c) && c != '"'; };
  if (!plain(data[begin + 1]) || !plain(data[end - 2])) return std::nullopt;
  return std::string_view(data + begin + 1, end - begin - 2);
}

inline std::string_view strip_quotes(std::string_view field) noexcept {
  while (!field.empty() && field.front() == '"') field.remove_prefix(1);
  while (!field.empty() && field.back() == '"') field.remove_suffix(1);
  return field;
}

// A field trimmed the slow way. The line's own white space goes first (a field that begins or
// ends a line has it), so that a quote behind it is stripped; a line with nothing left after
// that is blank, which gives no field at all.
struct Trimmed {
  std::string_view field;
  bool blank;
};
inline __attribute__((noinline)) Trimmed trimmed_field(std::string_view raw, bool first,
                                                       bool last) noexcept {
  if (first) raw = data_etl_engine::trim_start(raw);
  if (last) raw = data_etl_engine::trim_end(raw);
  if (first && last && raw.empty()) return {raw, true};
  return {data_etl_engine::trim(strip_quotes(raw)), false};
}

// Where the split writes the distances of flagged fields: plain pointers in its own locals,
// as the split's loop keeps all its state, since a byte stored through a pointer could be any
// object's as far as the compiler knows, and a size kept in the buffer would be read again
// after each. The buffer's size is brought up to date when it grows and when the split ends.
struct DistanceAppender {
  std::uint8_t* at = nullptr;
  std::uint8_t* end = nullptr;
};

// The distances the appender wrote are the buffer's own.
inline void sync_distances(detail::LargeBuffer<std::uint8_t>& distances,
                           DistanceAppender cursor) noexcept {
  if (cursor.at != nullptr)
    distances.resize(static_cast<std::size_t>(cursor.at - distances.data()));
}

// Where a field starts when it does not start right after the field stored before it, where the
// appender has no room for it or it is too far to fit a byte. Returns the appender to go on with.
// The first distance takes room for `cells`, the cells the ends have room for: text of quoted or
// empty fields flags them all, and room grown from nothing would copy them a dozen times over.
inline __attribute__((noinline)) DistanceAppender note_distance(
    detail::LargeBuffer<std::uint8_t>& distances, std::vector<FarStart>& far_starts,
    DistanceAppender cursor, std::size_t distance, std::size_t begin, std::size_t cells) {
  constexpr std::uint8_t FAR = SplitFields<std::uint32_t>::FAR;
  sync_distances(distances, cursor);
  if (distances.capacity() == 0) distances.reserve(cells);
  if (distance < FAR) {
    distances.push_back(static_cast<std::uint8_t>(distance));
  } else {
    far_starts.push_back({distances.size(), begin});
    distances.push_back(FAR);
  }
  return {distances.data() + distances.size(), distances.data() + distances.capacity()};
}

// The timed phase: validates UTF-8 and splits the text into trimmed fields in one pass over
// the masks of line feeds and commas. False when the text is not valid UTF-8.
//
// The masks also mark the bytes that could need a look at a field's edge (white space,
// quotes, bytes of multi-byte characters), so the common field, plain at both ends, costs a
// store of where it ends; every other case goes through `slow_field`.
//
// Aligned to a cache line: where its loops fall against the lines, which the processor fetches
// and caches its decoded instructions by, would otherwise move with whatever the linker put
// before it, and so its speed with code it never runs (by a tenth in one build).
template <typename Offset>
__attribute__((aligned(64))) bool split_fields(std::string_view text, SplitFields<Offset>& fields) {
  const char* const data = text.data();
  // The header is only consumed; the rows start after its line feed.
  const std::size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos) return is_valid_utf8(text);
  if (!is_valid_utf8(text.substr(0, header_end))) return false;
  const std::size_t body = header_end + 1;

  RowStore<Offset> store(fields);
  struct Bounds {
    std::size_t begin;
    std::size_t end;
  };
  Buffer<Bounds> first_row;
  // The state of the loop, in locals that nothing out of line can see, so that it stays in
  // registers: every lambda below is inlined, and the slow paths call functions that are
  // handed what they need.
  std::size_t line_begin = body;
  std::size_t field_begin = body;  // where the open field begins, untrimmed
  std::size_t field_index = 0;
  std::size_t columns = 0;  // 0 until the first data row has ended
  std::size_t row = 0;
  std::size_t capacity = 0;  // rows that fit in each column
  std::size_t last_end = 0;  // where the field stored last ends
  bool moved = false;        // whether the next field does not start at last_end + 1
  DistanceAppender distance_out;
  Offset* const* ends = nullptr;  // each column's ends
  const auto cell = [&](std::size_t column) __attribute__((always_inline))->Offset& {
    return ends[column][row];
  };

  const auto put = [&](std::size_t column, std::size_t begin, std::size_t end)
      __attribute__((always_inline)) {
    auto stored = static_cast<Offset>(end);
    if (begin != last_end + 1) {
      stored |= SplitFields<Offset>::MOVED;
      const std::size_t distance = begin - last_end;
      if (distance < SplitFields<Offset>::FAR && distance_out.at != distance_out.end) [[likely]] {
        *distance_out.at++ = static_cast<std::uint8_t>(distance);
      } else {
        distance_out = note_distance(fields.distances, fields.far_starts, distance_out, distance,
                                     begin, capacity * columns);
      }
    }
    cell(column) = stored;
    last_end = end;
  };

  // Any field that is not plain at both ends, or not where the fast path expects it: in the
  // first row (before the columns are known), beyond the columns, or after a field that
  // moved. False for a blank line, which is no row.
  const auto slow_field = [&](std::size_t end, bool last) __attribute__((always_inline)) {
    std::string_view field;
    if (const std::optional<std::string_view> quoted = quoted_plain(data, field_begin, end)) {
      field = *quoted;
    } else {
      const Trimmed trimmed = trimmed_field(std::string_view(data + field_begin, end - field_begin),
                                            field_index == 0, last);
      if (trimmed.blank) return false;
      field = trimmed.field;
    }
    const auto begin = static_cast<std::size_t>(field.data() - data);
    const std::size_t size = field.size();
    if (field_index < columns) {
      put(field_index, begin, begin + size);
    } else if (columns == 0) {
      first_row.push_back({begin, begin + size});
    }
    return true;
  };

  const auto row_end = [&](std::size_t next_line) __attribute__((always_inline)) {
    if (columns == 0) [[unlikely]] {
      const std::size_t left = text.size() > next_line ? text.size() - next_line : 0;
      store.start(first_row.size(), next_line - line_begin, left);
      columns = first_row.size();
      capacity = store.capacity();
      ends = store.columns();
      for (std::size_t column = 0; column < columns; ++column) {
        put(column, first_row[column].begin, first_row[column].end);
      }
    }
    // A short row gets empty texts in the columns it lacks, filled in after the clock.
    if (field_index < columns) [[unlikely]]
      fields.short_rows.emplace_back(row, field_index);
    if (++row == capacity) [[unlikely]] {
      store.grow();
      capacity = store.capacity();
      ends = store.columns();
    }
  };

  // A line feed at `at`, or the end of the text, ends the line and its last field.
  const auto line_end = [&](std::size_t at, bool plain) __attribute__((always_inline)) {
    const std::string_view line = line_between(text, field_begin, at);
    const std::size_t end = field_begin + line.size();  // without a carriage return
    bool stored = true;
    if (end == field_begin && field_index == 0) {
      stored = false;  // an empty line is blank, with no need to trim it
    } else if (plain && end > field_begin && !moved && field_index < columns) {
      cell(field_index) = static_cast<Offset>(end);
      last_end = end;
    } else {
      stored = slow_field(end, true);
    }
    if (stored) {
      ++field_index;
      row_end(at + 1);
    }
    moved = last_end != at;
    field_index = 0;
    line_begin = field_begin = at + 1;
  };

  detail::Utf8Checker utf8;
  const detail::Probe probe({'\n', ',', '"'}, true);
  // Carried from block to block: whether the last byte was not plain, whether it was a
  // separator, and whether a field that starts with a byte that is not plain is still open.
  std::uint64_t previous_special = 0;
  std::uint64_t previous_separator = 1;  // the header's line feed
  unsigned char open_bad_start = 0;
  const bool valid = detail::scan_blocks(
      text.substr(body),
      probe, [&](std::size_t offset, const std::uint64_t* masks) __attribute__((always_inline)) {
        const std::size_t base = body + offset;
        if (!utf8.check(data, text.size(), base, masks[detail::HIGH])) return false;
        std::uint64_t line_feeds = masks[0];
        std::uint64_t commas = masks[1];
        const std::uint64_t separators = line_feeds | commas;
        // Fields that are not plain at both ends, marked at the separator that ends them. A
        // field's last byte is the one before its separator; its first byte is the one after
        // the separator before, and adding its mark to the bytes that are not separators
        // carries it up to the separator that ends the field, whichever block that is in.
        const std::uint64_t special = masks[2] | masks[detail::HIGH] | masks[detail::LOW];
        const std::uint64_t last_bad = separators & (special << 1 | previous_special >> 63);
        const std::uint64_t starts = separators << 1 | previous_separator >> 63;
        const std::uint64_t first_bad_at = special & starts;
        const std::uint64_t others = ~separators;
        std::uint64_t carried;
        const unsigned char carry = __builtin_add_overflow(first_bad_at & others, others, &carried);
        std::uint64_t first_bad;
        const unsigned char carry_in = __builtin_add_overflow(carried, open_bad_start, &first_bad);
        open_bad_start = carry | carry_in;
        const std::uint64_t bad = last_bad | (first_bad & separators) | (first_bad_at & separators);
        previous_special = special;
        previous_separator = separators;

        // The commas before each line feed, then the line feed.
        while ((line_feeds | commas) != 0) {
          const std::uint64_t upto =
              line_feeds == 0 ? ~std::uint64_t{0} : line_feeds ^ (line_feeds - 1);
          for (std::uint64_t ended = commas & upto; ended != 0; ended &= ended - 1) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(ended));
            const std::size_t at = base + bit;
            if ((bad >> bit & 1) == 0 && !moved && field_index < columns) {
              cell(field_index) = static_cast<Offset>(at);
              last_end = at;
            } else {
              slow_field(at, false);
              moved = last_end != at;
            }
            ++field_index;
            field_begin = at + 1;
          }
          commas &= ~upto;
          if (line_feeds != 0) {
            const auto bit = static_cast<std::size_t>(std::countr_zero(line_feeds));
            line_end(base + bit, (bad >> bit & 1) == 0);
            line_feeds &= line_feeds - 1;
          }
        }
        return true;
      });
  if (!valid) return false;
  // The last line may have no line feed: its field edges are looked at the slow way.
  if (line_begin < text.size()) line_end(text.size(), false);
  sync_distances(fields.distances, distance_out);
  fields.rows = row;
  return true;
}

// What both walks read back from the split: how many fields each row stored, and each field's
// bounds from its stored end and the end of the field before it in row order.
template <typename Offset>
class FieldReader {
 public:
  struct Bounds {
    std::size_t begin;
    std::size_t end;
  };

  explicit FieldReader(const SplitFields<Offset>& fields)
      : fields_(fields), next_short_(fields.short_rows.begin()) {}

  // The fields row `row` stored: all the columns, or fewer for a short row. Rows come in order.
  std::size_t fields_of(std::size_t row) noexcept {
    if (next_short_ != fields_.short_rows.end() && next_short_->first == row) {
      return next_short_++->second;
    }
    return fields_.columns;
  }

  // The bounds of the field stored as `stored`, after a field that ends at `last_end`; a
  // flagged field takes its start from the notes, `flagged` being its place among the flagged
  // fields, which it moves on by one.
  Bounds bounds(Offset stored, std::size_t last_end, std::size_t& flagged) const {
    const auto end = static_cast<std::size_t>(stored & ~SplitFields<Offset>::MOVED);
    if ((stored & SplitFields<Offset>::MOVED) == 0) return {last_end + 1, end};
    return {flagged_begin(flagged++, last_end), end};
  }

 private:
  std::size_t flagged_begin(std::size_t flagged, std::size_t last_end) const {
    const std::uint8_t distance = fields_.distances[flagged];
    if (distance != SplitFields<Offset>::FAR) return last_end + distance;
    const auto far = std::lower_bound(
        fields_.far_starts.begin(), fields_.far_starts.end(), flagged,
        [](const FarStart& start, std::size_t place) { return start.flagged < place; });
    return far->begin;
  }

  const SplitFields<Offset>& fields_;
  std::vector<std::pair<std::size_t, std::size_t>>::const_iterator next_short_;
};

// The walk below for a few columns: along each row in turn.
template <typename Offset, typename Visitor>
void for_each_field_along_rows(const SplitFields<Offset>& fields, Visitor visitor) {
  const Offset* const ends = fields.column(0);
  const std::size_t stride = fields.stride;
  FieldReader<Offset> cursor(fields);
  std::size_t last_end = 0;
  std::size_t flagged = 0;
  for (std::size_t row = 0; row < fields.rows; ++row) {
    const std::size_t stored_columns = cursor.fields_of(row);
    for (std::size_t column = 0; column < stored_columns; ++column) {
      const auto field = cursor.bounds(ends[column * stride + row], last_end, flagged);
      visitor.enter(column);
      visitor.field(row, field.begin, field.end);
      visitor.leave(column);
      last_end = field.end;
    }
  }
}

// Walks the fields, handing visitor.field(row, begin, end) each one's bounds between
// visitor.enter(column) and visitor.leave(column); the cells short rows lack are not fields and
// are skipped. Each column sees its rows in order.
//
// Many columns are walked down a tile of rows at a time, column after column: along the rows,
// thousands of columns would each need their lines fetched again for every field, where down
// a tile each column's lines are read and written in a run. There the visitor also hears of
// each field's end (visitor.ahead), from where the row goes on. The visitor is a copy that
// nothing else sees, so that what it holds for the column in hand stays in registers; it
// leaves its results where its pointers lead.
template <typename Offset, typename Visitor>
void for_each_field(const SplitFields<Offset>& fields, Visitor visitor) {
  // A few columns' lines all stay in the first-level cache: along the rows is then the
  // shortest walk.
  constexpr std::size_t FEW = 32;
  if (fields.columns <= FEW) {
    for_each_field_along_rows(fields, visitor);
    return;
  }
  constexpr std::size_t TILE = 256;
  constexpr Offset MOVED = SplitFields<Offset>::MOVED;
  constexpr int FLAG_BIT = std::numeric_limits<Offset>::digits - 1;
  const Offset* const grid = fields.column(0);
  const std::size_t stride = fields.stride;
  FieldReader<Offset> cursor(fields);
  std::size_t last_end = 0;  // of the last field of the row before the tile
  std::size_t flagged = 0;   // flagged fields before the tile
  // For each row of the tile: its fields, where the field before the next one ends, and the
  // place of its next flagged field among all of them (the order the split noted them in).
  std::array<std::size_t, TILE> stored;
  std::array<std::size_t, TILE> last;
  std::array<std::size_t, TILE> next_flagged;
  for (std::size_t first = 0; first < fields.rows; first += TILE) {
    const std::size_t rows = std::min(TILE, fields.rows - first);
    std::size_t widest = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      stored[i] = cursor.fields_of(first + i);
      widest = std::max(widest, stored[i]);
      // A row has a field at least, and its first field follows the last of the row before.
      last[i] = i == 0 ? last_end : grid[(stored[i - 1] - 1) * stride + first + i - 1] & ~MOVED;
    }
    if (flagged < fields.distances.size()) {
      std::array<std::size_t, TILE> count{};
      for (std::size_t column = 0; column < widest; ++column) {
        const Offset* const ends = grid + column * stride + first;
        for (std::size_t i = 0; i < rows; ++i) {
          count[i] += column < stored[i] ? ends[i] >> FLAG_BIT : 0;
        }
      }
      for (std::size_t i = 0; i < rows; ++i) {
        next_flagged[i] = flagged;
        flagged += count[i];
      }
    }
    for (std::size_t column = 0; column < widest; ++column) {
      const Offset* const ends = grid + column * stride + first;
      visitor.enter(column);
      for (std::size_t i = 0; i < rows; ++i) {
        if (column >= stored[i]) continue;
        const auto field = cursor.bounds(ends[i], last[i], next_flagged[i]);
        visitor.field(first + i, field.begin, field.end);
        visitor.ahead(field.end);
        last[i] = field.end;
      }
      visitor.leave(column);
    }
    last_end = last[rows - 1];
  }
}

}  // namespace data_etl_engine::detail::csv
