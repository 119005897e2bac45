// A sequence of owned UTF-8 texts stored compactly: one byte buffer plus the end offset of each
// text, as columnar formats store text columns. Texts are read back as views that live as long
// as the list is neither modified nor destroyed.
// Memory: the texts' bytes plus 4 bytes per text while they total under 4 GiB, 8 beyond, on
// huge pages where the system has them. Growing throws std::bad_alloc when memory runs out and
// std::length_error for a size that cannot be held, and leaves the list as it was.
// Threads: as a standard container: any number of threads may read one list at once, and a
// change needs the list to itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_etl_engine/detail/compact_offsets.hpp"
#include "data_etl_engine/detail/copy_bytes.hpp"
#include "data_etl_engine/detail/large_buffer.hpp"
#include "data_etl_engine/export.hpp"

namespace data_etl_engine {

namespace detail {
struct TextListParts;  // the library's own door to a list's storage
}  // namespace detail

class DATA_ETL_ENGINE_API TextList {
 public:
  // Walks the texts in order; each step reads one end offset, since the next text begins
  // where the last one ended.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const TextList* list, std::size_t index)
        : list_(list), index_(index), begin_(index == 0 ? 0 : list->ends_[index - 1]) {}
    std::string_view operator*() const {
      return {list_->bytes_.data() + begin_, static_cast<std::size_t>(end() - begin_)};
    }
    Iterator& operator++() {
      begin_ = end();
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    std::uint64_t end() const { return list_->ends_[index_]; }

    const TextList* list_ = nullptr;
    std::size_t index_ = 0;
    std::uint64_t begin_ = 0;
  };

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts);
  // Defined in the library, with every function that takes or gives back memory, so that a
  // program using a shared build of it calls into it for memory rather than into its internals.
  TextList(const TextList& other);
  TextList(TextList&& other) noexcept;
  TextList& operator=(const TextList& other);
  TextList& operator=(TextList&& other) noexcept;
  ~TextList();

  // Room for `count` more texts holding `bytes` more bytes in all.
  void reserve(std::size_t count, std::size_t bytes);
  // Copies `text` in; amortised constant time per byte.
  void push_back(std::string_view text);

  // Copies `other`'s texts in after these.
  void append(const TextList& other);

  std::size_t size() const noexcept { return ends_.size(); }
  // All the texts one after another, as they are stored.
  std::string_view bytes() const noexcept { return {bytes_.data(), bytes_.size()}; }
  bool empty() const noexcept { return ends_.size() == 0; }
  std::string_view operator[](std::size_t index) const noexcept {
    const std::uint64_t begin = index == 0 ? 0 : ends_[index - 1];
    return {bytes_.data() + begin, static_cast<std::size_t>(ends_[index] - begin)};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  bool operator==(const TextList& other) const = default;

 private:
  friend struct detail::TextListParts;
  using Bytes = detail::LargeBuffer<char>;
  using Ends = detail::CompactOffsets<std::uint32_t>;

  // Takes the texts as built elsewhere: `bytes` holds them one after another, and `ends` says
  // where each ends (non-decreasing, none beyond the bytes).
  TextList(Bytes bytes, Ends ends) noexcept : bytes_(std::move(bytes)), ends_(std::move(ends)) {}

  Bytes bytes_;
  Ends ends_;  // where each text ends in bytes_
};

}  // namespace data_etl_engine
