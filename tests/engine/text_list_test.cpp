#include "data_etl_engine/text_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_etl_engine/large_allocator.hpp"
#include "detail/text_list_writer.hpp"

namespace {

using data_etl_engine::TextList;
namespace detail = data_etl_engine::detail;

TEST(TextList, KeepsEveryTextWholeAndInOrder) {
  TextList list;
  const std::vector<std::string_view> texts = {"", "a", "", "東京", std::string_view("\0x", 2)};
  for (const std::string_view text : texts) list.push_back(text);
  EXPECT_EQ(std::vector<std::string_view>(list.begin(), list.end()), texts);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(list[i], texts[i]);
  EXPECT_EQ(list, (TextList{"", "a", "", "東京", std::string_view("\0x", 2)}));
  EXPECT_NE(list, (TextList{"", "a", "", "東京"}));

  // A list appended to another, cut anywhere, is the list whole.
  for (std::size_t cut = 0; cut <= texts.size(); ++cut) {
    TextList first;
    TextList second;
    for (std::size_t i = 0; i < texts.size(); ++i) (i < cut ? first : second).push_back(texts[i]);
    first.append(second);
    EXPECT_EQ(first, list) << "cut " << cut;
  }
}

// Lists past a few MiB take their memory from mapped huge pages instead of the heap; the texts
// must come through growth, copies and moves whole. Under the sanitizers this also checks
// that nothing is read or written outside the blocks.
TEST(TextList, KeepsItsTextsInBlocksOfEverySize) {
  TextList list;
  std::vector<std::string> expected;
  for (int i = 0; i < 600'000; ++i) {
    expected.push_back(std::string(static_cast<std::size_t>(i % 23), 'x') + std::to_string(i));
    list.push_back(expected.back());
  }
  ASSERT_EQ(list.size(), expected.size());
  std::size_t i = 0;
  for (const std::string_view text : list) ASSERT_EQ(text, expected[i++]);

  const TextList copy = list;
  EXPECT_EQ(copy, list);
  TextList moved = std::move(list);
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(moved[599'999], expected.back());
  moved.push_back("one more");
  EXPECT_EQ(moved[600'000], "one more");
}

// Sizes that come from the input are checked before they are multiplied or added to: a count
// too large for memory is refused, as std::vector refuses it, and never wraps around into a
// small block that the writes after it would overrun. The list stays as it was.
TEST(TextList, RefusesSizesThatCannotBeHeld) {
  struct Case {
    std::string_view name;
    std::size_t count;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"a count whose offsets overflow a size", SIZE_MAX / 4 + 2, 0},
      {"bytes that overflow a size when added", 1, SIZE_MAX - 8},
      {"bytes beyond any address space", 0, SIZE_MAX / 2 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextList list = {"kept"};
    EXPECT_THROW(list.reserve(c.count, c.bytes), std::length_error);
    list.push_back("and more");
    EXPECT_EQ(list, (TextList{"kept", "and more"}));
  }

  detail::LargeBuffer<std::uint64_t> numbers;
  numbers.push_back(1);
  EXPECT_THROW(numbers.reserve(SIZE_MAX / 8 + 1), std::length_error);
  EXPECT_THROW(numbers.extend(SIZE_MAX), std::length_error);
  EXPECT_THROW(numbers.extend(static_cast<std::size_t>(PTRDIFF_MAX) / 8), std::length_error);
  EXPECT_EQ(numbers.size(), 1U);
  EXPECT_THROW(static_cast<void>(detail::allocate_large(SIZE_MAX - 8)), std::bad_alloc);
}

// A large block a call frees is kept for the next call that needs one of its size, up to half as
// large (a larger block is cut to the size asked for); release_kept_blocks gives them all back.
// Only where blocks are mapped (Linux, without AddressSanitizer): elsewhere nothing is kept.
TEST(LargeBlocks, KeepAFreedBlockForTheNextCallOfItsSize) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  constexpr bool KEPT = true;
#else
  constexpr bool KEPT = false;
#endif
  constexpr std::size_t SIZE = std::size_t{16} << 20;
  const auto fill = [](void* block, std::size_t size) {
    std::memset(block, 7, size);  // every page of it is ours
  };
  data_etl_engine::release_kept_blocks();
  void* const first = detail::allocate_large(SIZE);
  fill(first, SIZE);
  detail::deallocate_large(first, SIZE);
  // Less than half its size: not the kept one (which, kept, is still mapped). Where nothing is
  // kept, the heap may well give the freed address again.
  void* const small = detail::allocate_large(SIZE / 4);
  if (KEPT) {
    EXPECT_NE(small, first);
  }
  void* const again = detail::allocate_large(SIZE - 3 * (std::size_t{1} << 20));  // cut
  EXPECT_EQ(again == first, KEPT);
  fill(again, SIZE - 3 * (std::size_t{1} << 20));
  detail::deallocate_large(small, SIZE / 4);
  detail::deallocate_large(again, SIZE - 3 * (std::size_t{1} << 20));
  data_etl_engine::release_kept_blocks();
  void* const fresh = detail::allocate_large(SIZE / 4);
  fill(fresh, SIZE / 4);
  detail::deallocate_large(fresh, SIZE / 4);
  data_etl_engine::release_kept_blocks();
}

// A call done with one buffer writes its result into the same memory: small and mapped buffers
// hand over all their room as bytes, and the bytes' buffer gives it back as the first would have.
// Under the sanitizers a block freed with the wrong size or twice is a fault.
TEST(TextList, TakesTheMemoryOfABufferThatIsDone) {
  for (const std::size_t count : {std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(count);
    detail::LargeBuffer<std::uint64_t> numbers;
    numbers.resize(count);
    const std::size_t room = numbers.capacity() * sizeof(std::uint64_t);
    detail::TextListParts::Bytes bytes = std::move(numbers).reuse_as<char>();
    EXPECT_EQ(numbers.capacity(), 0U);
    EXPECT_EQ(numbers.data(), nullptr);
    EXPECT_EQ(bytes.size(), 0U);
    ASSERT_EQ(bytes.capacity(), room);
    std::memset(bytes.extend(room), 'x', room);
    detail::TextListParts::Ends ends;
    ends.push_back(room);
    const TextList list = detail::TextListParts::make(std::move(bytes), std::move(ends));
    EXPECT_EQ(list[0], std::string(room, 'x'));
  }
  // Memory shared with other buffers stays with them.
  const detail::SharedBlock block(64);
  detail::LargeBuffer<std::uint64_t> part(block, reinterpret_cast<std::uint64_t*>(block.data()), 0,
                                          8);
  const detail::TextListParts::Bytes bytes = std::move(part).reuse_as<char>();
  EXPECT_EQ(bytes.capacity(), 0U);
}

// Texts laid out side by side in one block, as the cracker lays out its columns: each list owns
// its part alone, and the block lives until the last of them is gone, in whatever order they
// go. Under the sanitizers a block freed early, or twice, is a fault.
TEST(TextList, PartsOfOneBlockOutliveItsHandleAndEachOther) {
  using Ends = detail::TextListParts::Ends;
  std::vector<TextList> lists;
  {
    const detail::SharedBlock block(3 * 16 + 3 * 2 * sizeof(std::uint32_t));
    char* const bytes = block.data();
    auto* const ends = reinterpret_cast<std::uint32_t*>(bytes + 3 * 16);
    for (std::size_t part = 0; part < 3; ++part) {
      char* const text = bytes + 16 * part;
      std::memcpy(text, part == 0 ? "ab" : part == 1 ? "cd" : "ef", 2);
      ends[2 * part] = 1;
      ends[2 * part + 1] = 2;
      lists.push_back(detail::TextListParts::make(detail::TextListParts::Bytes(block, text, 2, 16),
                                                  Ends(Ends::Lows(block, ends + 2 * part, 2, 2))));
    }
  }
  // Growing past its part moves a list out of the block; a copy is a list of its own.
  lists[0].push_back("a text longer than the part it had");
  const TextList copy = lists[1];
  lists.erase(lists.begin() + 1);
  EXPECT_EQ(copy, (TextList{"c", "d"}));
  lists[1].push_back("g");  // within its part's room for bytes, past its room for ends
  EXPECT_EQ(lists[0], (TextList{"a", "b", "a text longer than the part it had"}));
  EXPECT_EQ(lists[1], (TextList{"e", "f", "g"}));
  lists.pop_back();
  EXPECT_EQ(lists[0][1], "b");
}

// The writer's appender against push_back: texts short and long, read up to the very end of
// their source, through growth from no room at all, and past the limit where the list takes
// over. With ends of 8 bits the texts' 398 bytes pass what an end can say: a limit above it,
// even the largest, must still hold the ends to it, as the library's 32-bit ends are held below
// 4 GiB.
template <typename End>
void appends_what_push_back_would() {
  using Writer = data_etl_engine::detail::BasicTextListWriter<End>;
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789" + std::string(100, '~');
  std::vector<std::string_view> texts;
  for (const std::size_t size : {0U, 1U, 7U, 15U, 16U, 17U, 40U, 100U, 3U}) {
    texts.push_back(std::string_view(source).substr(source.size() - size));  // ends at the end
    texts.push_back(std::string_view(source).substr(5, size));
  }
  TextList expected;
  for (const std::string_view text : texts) expected.push_back(text);
  ASSERT_GT(expected.bytes().size(), std::size_t{UINT8_MAX});
  struct Case {
    std::string_view name;
    std::size_t count;
    std::size_t bytes;
    std::size_t limit;
  };
  const Case cases[] = {
      {"room for all", 64, 1024, Writer::MOST},
      {"no room to begin with", 0, 0, Writer::MOST},
      {"a limit crossed part way", 4, 64, 200},
      {"a limit below the first text", 64, 1024, 10},
      {"a limit above what an end holds", 64, 1024, SIZE_MAX},
      {"no room, and a limit above what an end holds", 0, 0, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer(c.count, c.bytes, c.limit);
    const auto write_all = [&] {
      typename Writer::Appender cursor = writer.cursor();
      for (const std::string_view text : texts) {
        if (cursor.fits(text.size())) {
          cursor.put(text, source.data() + source.size());
        } else {
          cursor = writer.put_slow(cursor, text, source.data() + source.size());
        }
      }
      return cursor;
    };
    EXPECT_EQ(writer.finish(write_all()), expected);
  }
}

TEST(TextListWriter, AppendsWhatPushBackWould) {
  {
    SCOPED_TRACE("32-bit ends");
    appends_what_push_back_would<std::uint32_t>();
  }
  {
    SCOPED_TRACE("8-bit ends");
    appends_what_push_back_would<std::uint8_t>();
  }
}

// Text offsets keep only their low bits per entry. An 8-bit instance crosses its boundary
// within a few hundred bytes, where the 32-bit one used by TextList would need 4 GiB.
TEST(CompactOffsets, RecoverOffsetsPastTheLowBits) {
  const std::vector<std::uint64_t> offsets = {0,   3,   255, 256,  256,   300,  511,
                                              512, 900, 900, 5000, 70000, 70001};
  detail::CompactOffsets<std::uint8_t> compact;
  for (const std::uint64_t offset : offsets) compact.push_back(offset);
  ASSERT_EQ(compact.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(compact[i], offsets[i]) << i;

  // Cut anywhere, the part after the cut counted from the cut and appended moved up again makes
  // the same offsets: whether or not either part crosses a boundary, or the move does.
  for (std::size_t cut = 0; cut <= offsets.size(); ++cut) {
    const std::uint64_t shift = cut == 0 ? 0 : offsets[cut - 1];
    detail::CompactOffsets<std::uint8_t> first;
    detail::CompactOffsets<std::uint8_t> second;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (i < cut) {
        first.push_back(offsets[i]);
      } else {
        second.push_back(offsets[i] - shift);
      }
    }
    first.append(second, shift);
    ASSERT_EQ(first.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(first[i], offsets[i]) << "cut " << cut << ", offset " << i;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// Under AddressSanitizer a list of 8 MiB, whose buffer would be a mapping of the library's own
// elsewhere, comes from the heap the sanitizer watches: a view read after the list is gone is a
// use after free it names, not an unknown address, or memory still readable.
TEST(TextListDeathTest, AViewReadAfterALargeListIsGoneIsAUseAfterFree) {
#if defined(UNDER_ADDRESS_SANITIZER)
  const auto read_after_free = [] {
    std::string_view view;
    {
      TextList list;
      list.push_back(std::string(std::size_t{8} << 20, 'x'));
      view = list[0];
    }
    const volatile char* const byte = view.data() + (std::size_t{4} << 20);
    static_cast<void>(*byte);
  };
  EXPECT_DEATH(read_after_free(), "heap-use-after-free");
#else
  GTEST_SKIP() << "only a build under AddressSanitizer watches the heap";
#endif
}

// The 32-bit offsets TextList uses, at bases past 4 GiB without 4 GiB of text: runs whose
// offsets, or whose move, cross 2^32 and 2^33 in the middle, against plain 64-bit arithmetic.
TEST(CompactOffsets, MoveRunsAcrossThe32BitBoundaries) {
  constexpr std::uint64_t G = std::uint64_t{1} << 32;
  const std::vector<std::uint32_t> run = {0, 1, 2, 3, 10, 10, 4000};
  for (const std::uint64_t base :
       {std::uint64_t{0}, G - 4000, G - 3, G - 1, G, G + 5, 2 * G - 2, 3 * G - 11}) {
    for (const std::uint64_t first : {std::uint64_t{0}, base}) {
      SCOPED_TRACE(testing::Message() << "base " << base << ", first offset " << first);
      detail::CompactOffsets<std::uint32_t> offsets;
      std::vector<std::uint64_t> expected;
      offsets.push_back(first);
      expected.push_back(first);
      // The run moved up by the base, twice: once by its low words, once as a list.
      offsets.append_low(run.data(), run.size(), base);
      detail::CompactOffsets<std::uint32_t> list;
      for (const std::uint32_t low : run) list.push_back(low);
      offsets.append(list, base + 4000);
      for (const std::uint32_t low : run) expected.push_back(base + low);
      for (const std::uint32_t low : run) expected.push_back(base + 4000 + low);
      ASSERT_EQ(offsets.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(offsets[i], expected[i]) << "offset " << i;
      }
    }
  }
}

}  // namespace
