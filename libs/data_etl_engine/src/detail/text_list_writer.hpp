// The library's door to a TextList's storage, and a TextList built one text at a time from a
// hot loop (the NDJSON extraction's values).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/text_list.hpp"

namespace data_etl_engine::detail {

// What the library builds a TextList from: its byte buffer and its ends, laid out elsewhere (a
// batch's columns, the sorted live paths) and taken over.
struct TextListParts {
  using Bytes = TextList::Bytes;
  using Ends = TextList::Ends;

  // `bytes` holds the texts one after another, and `ends` says where each ends (non-decreasing,
  // none beyond the bytes).
  static TextList make(Bytes bytes, Ends ends) noexcept {
    return TextList(std::move(bytes), std::move(ends));
  }
};

// Appends texts to a TextList under construction from a hot loop. The loop holds a
// TextListAppender, plain pointers into the list's two buffers, in its own locals: copying a
// text's bytes may write anything as far as the compiler knows, so sizes kept in an object
// would be read again for every text, and locals that nobody else sees are not. The writer
// behind the appender grows the buffers when they are full. Ends are End, 32 bits in the
// library; tests give narrower ones, whose limit they pass within a few hundred bytes where
// 32 bits would need 4 GiB.
template <typename End>
struct BasicTextListAppender {
  // The buffer always keeps room for a whole copy of a short text (copy_into_room).
  static constexpr std::size_t WHOLE = WHOLE_COPY;

  // Whether a text of `size` bytes fits, with the room to spare. Both are a few instructions,
  // always inlined: a reader's loop that takes a value a line must not call for them.
  __attribute__((always_inline)) bool fits(std::size_t size) const noexcept {
    return ends != ends_end && size + WHOLE <= static_cast<std::size_t>(out_end - out);
  }
  // Appends `text`, which fits; the bytes of its source up to `source_end` may be read.
  __attribute__((always_inline)) void put(std::string_view text, const char* source_end) noexcept {
    copy_into_room(out, text.data(), text.size(), source_end);
    out += text.size();
    *ends++ = static_cast<End>(out - base);
  }

  char* base;
  char* out;
  char* out_end;  // never further from base than the writer's limit, so every end fits
  End* ends;
  End* ends_end;
};

template <typename End>
class BasicTextListWriter {
 public:
  using Appender = BasicTextListAppender<End>;
  // The most bytes of text an End can say the end of.
  static constexpr std::size_t MOST = std::numeric_limits<End>::max();

  // Room for `count` texts of `bytes` bytes in all. Ends are kept as End up to `limit` bytes of
  // text, and never past MOST; past it the texts so far become the list, which takes the rest
  // one by one and keeps wider ends itself.
  BasicTextListWriter(std::size_t count, std::size_t bytes, std::size_t limit = MOST)
      : limit_(std::min(limit, MOST)) {
    bytes_.reserve(std::min(bytes, limit_) + Appender::WHOLE);
    ends_.reserve(count);
  }

  Appender cursor() noexcept {
    if (spilled_) return {nullptr, nullptr, nullptr, nullptr, nullptr};
    char* const base = bytes_.data();
    return {base, base + bytes_.size(), base + std::min(bytes_.capacity(), limit_),
            ends_.data() + ends_.size(), ends_.data() + ends_.capacity()};
  }

  // Appends a text that does not fit `cursor`, and returns the appender to go on with.
  __attribute__((noinline)) Appender put_slow(Appender cursor, std::string_view text,
                                              const char* source_end) {
    if (!spilled_) {
      sync_sizes(cursor);
      if (text.size() + Appender::WHOLE <= limit_ - bytes_.size()) {
        bytes_.reserve(std::max(2 * bytes_.capacity(), bytes_.size() + text.size()) +
                       Appender::WHOLE);
        if (ends_.size() == ends_.capacity()) ends_.reserve(2 * ends_.capacity() + 1);
        cursor = this->cursor();
        cursor.put(text, source_end);
        return cursor;
      }
      list_ = list_so_far();
      spilled_ = true;
    }
    list_.push_back(text);
    return this->cursor();
  }

  // Room for `count` more texts of `bytes` more bytes, within the limit; returns the appender to
  // go on with.
  Appender reserve(Appender cursor, std::size_t count, std::size_t bytes) {
    if (spilled_) return cursor;
    sync_sizes(cursor);
    bytes_.reserve(std::min(bytes_.size() + bytes, limit_) + Appender::WHOLE);
    ends_.reserve(ends_.size() + count);
    return this->cursor();
  }

  // The list, with every text the appender appended.
  TextList finish(Appender cursor) {
    if (spilled_) return std::move(list_);
    sync_sizes(cursor);
    return list_so_far();
  }

 private:
  void sync_sizes(const Appender& cursor) noexcept {
    bytes_.resize(static_cast<std::size_t>(cursor.out - cursor.base));
    ends_.resize(static_cast<std::size_t>(cursor.ends - ends_.data()));
  }

  // The texts written, as a list: 32-bit ends are taken over as they are, narrower ones copied.
  TextList list_so_far() {
    if constexpr (std::is_same_v<End, std::uint32_t>) {
      return TextListParts::make(std::move(bytes_), TextListParts::Ends(std::move(ends_)));
    } else {
      TextListParts::Ends ends;
      ends.reserve(ends_.size());
      for (std::size_t i = 0; i < ends_.size(); ++i) ends.push_back(ends_[i]);
      return TextListParts::make(std::move(bytes_), std::move(ends));
    }
  }

  std::size_t limit_;
  TextListParts::Bytes bytes_;
  LargeBuffer<End> ends_;
  TextList list_;
  bool spilled_ = false;
};

using TextListAppender = BasicTextListAppender<std::uint32_t>;
using TextListWriter = BasicTextListWriter<std::uint32_t>;

// Appends `text`, whose source may be read up to `source_end`, through `appender`, and through
// `writer` when it does not fit; an empty view from nowhere (a null's) is an empty text.
inline void put_text(TextListWriter& writer, TextListAppender& appender, std::string_view text,
                     const char* source_end) {
  static constexpr char NOTHING[1] = {};
  if (text.data() == nullptr) {
    text = std::string_view(NOTHING, 0);
    source_end = NOTHING;
  }
  if (appender.fits(text.size())) {
    appender.put(text, source_end);
  } else {
    appender = writer.put_slow(appender, text, source_end);
  }
}

}  // namespace data_etl_engine::detail
