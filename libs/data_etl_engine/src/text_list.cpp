#include "data_etl_engine/text_list.hpp"

#include <stdexcept>

namespace data_etl_engine {

TextList::TextList(std::initializer_list<std::string_view> texts) {
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  reserve(texts.size(), bytes);
  for (const std::string_view text : texts) push_back(text);
}

TextList::TextList(const TextList& other) = default;
TextList::TextList(TextList&& other) noexcept = default;
TextList& TextList::operator=(const TextList& other) = default;
TextList& TextList::operator=(TextList&& other) noexcept = default;
TextList::~TextList() = default;

void TextList::push_back(std::string_view text) {
  detail::copy_bytes(bytes_.extend(text.size()), text.data(), text.size());
  ends_.push_back(bytes_.size());
}

void TextList::reserve(std::size_t count, std::size_t bytes) {
  // Sums that do not fit are refused, not wrapped around into a smaller reservation.
  if (bytes > Bytes::max_size() - bytes_.size())
    throw std::length_error("TextList: too many bytes");
  ends_.reserve(count);
  bytes_.reserve(bytes_.size() + bytes);
}

// Appends take room as extend() takes it, by doubling, where an exact reserve would copy the
// whole list again at every append once the room taken up front is full.
void TextList::append(const TextList& other) {
  const std::uint64_t shift = bytes_.size();
  detail::copy_bytes(bytes_.extend(other.bytes_.size()), other.bytes_.data(), other.bytes_.size());
  ends_.append(other.ends_, shift);
}

}  // namespace data_etl_engine
