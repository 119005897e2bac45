#include "data_etl_engine/text_scan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/block_scan.hpp"
#include "lines.hpp"
#include "scan_kernels.hpp"
#include "utf8_model.hpp"

namespace {

using namespace data_etl_engine;
using scan_test::for_each_kernel;
using scan_test::shifts;

TEST(ScanKernels, TheDefaultIsTheLastSupportedAndScalarIsAlwaysThere) {
  const auto kernels = supported_kernels();
  // Must stop the test here: front() and back() below are undefined on an empty list.
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front(), ScanKernel::Scalar);
  // Holds only while nothing run earlier in the process has left another kernel selected.
  EXPECT_EQ(active_kernel(), kernels.back());
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_GE(kernels.size(), 2U) << "every x86-64 has SSE2";
#endif
  // A kernel the processor cannot run is refused, and the one in use stays.
  EXPECT_THROW(use_kernel(static_cast<ScanKernel>(7)), std::invalid_argument);
  EXPECT_EQ(active_kernel(), kernels.back());
}

// The masks of a byte-by-byte look at the block, which every kernel must give.
std::array<std::uint64_t, detail::MASKS_PER_BLOCK> reference_masks(std::string_view block,
                                                                   const detail::Probe& probe) {
  // Bit i of a mask stands for byte i of the block: for the block "a\n" and a probe of '\n',
  // masks[0] is 0b10. Slots that the probe does not ask for stay zero. The block may hold 64 bytes
  // at most, as a shift by 64 or more is undefined.
  std::array<std::uint64_t, detail::MASKS_PER_BLOCK> masks{};
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Where char is signed, 0xC3 would compare as a negative number, missing the high test and
    // passing the low one, so the comparison is made unsigned.
    const auto byte = static_cast<std::uint8_t>(block[i]);
    for (std::size_t k = 0; k < probe.count; ++k) {
      if (byte == probe.bytes[k]) masks[k] |= std::uint64_t{1} << i;
    }
    // The high mask does not depend on the probe, and the masks may overlap: a probed 0x80 sets
    // its bit both here and in its own mask.
    if (byte >= 0x80) masks[detail::HIGH] |= std::uint64_t{1} << i;
    if (probe.low && byte <= 0x20) masks[detail::LOW] |= std::uint64_t{1} << i;
  }
  return masks;
}

TEST(ScanKernels, MarkEveryProbedByteAndEveryHighByteAlike) {
  // Every byte value at every place of a block, against probes of 0 to 4 bytes.
  std::string text;
  // As 7 is odd, each run of 256 bytes holds every value once, and i / 256 moves the next run on
  // by one: byte 0 is 0 and byte 256 is 1. The 768 bytes make 12 full blocks.
  for (std::size_t i = 0; i < 256 * 3; ++i) text += static_cast<char>((i * 7 + i / 256) % 256);
  // The low bytes (controls and space), which the CSV splitter asks for, with every shape.
  const detail::Probe probes[] = {
      {},
      {{'\n'}},
      {{'\n', ','}},
      {{'\n', 0x80, 0xFF}},
      {{0, '"', 'd'}},
      {{}, true},
      {{' '}, true},
      {{'\n', ','}, true},
      {{'\n', ',', '"'}, true},
      {{'\n', '"', 'a', 0xC3}},
      {{'"', '\\', '{', ':'}, true},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.count);
    SCOPED_TRACE(probe.low ? "with the low bytes" : "without the low bytes");
    for_each_kernel([&] {
      std::vector<std::array<std::uint64_t, detail::MASKS_PER_BLOCK>> blocks;
      detail::scan_blocks(text, probe, [&](std::size_t, const std::uint64_t* masks) {
        // Only the masks this probe asks for are copied, and the rest stay zero as in
        // reference_masks, so whatever a kernel leaves in an unused slot cannot fail the
        // comparison.
        std::array<std::uint64_t, detail::MASKS_PER_BLOCK> copy{};
        for (std::size_t k = 0; k < probe.count; ++k) copy[k] = masks[k];
        copy[detail::HIGH] = masks[detail::HIGH];
        if (probe.low) copy[detail::LOW] = masks[detail::LOW];
        blocks.push_back(copy);
        return true;
      });
      // Checked before the loop, because with two or more blocks too many substr would be asked to
      // start past the end of the text and would throw.
      ASSERT_EQ(blocks.size(), (text.size() + 63) / 64);
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b], reference_masks(std::string_view(text).substr(b * 64, 64), probe))
            << "block " << b;
      }
    });
  }
}

// The JSON reader's marks: every byte value at every place, in texts of every length up to
// three blocks and a bit, so that each short last block is read both ways (copied when the text
// is shorter than a block, read from the end otherwise).
TEST(ScanKernels, MarkWhereAStringStopsAlike) {
  std::string bytes;
  for (std::size_t i = 0; i < 256 * 4; ++i) bytes += static_cast<char>((i * 7 + i / 256) % 256);
  for (std::size_t size = 0; size <= 200; ++size) {
    // The start moves with the size, so each length sees other bytes. The longest text covers
    // bytes 600 to 799, within the 1024 built above.
    const std::string_view text = std::string_view(bytes).substr(size * 3, size);
    // One word for each block begun: sizes 0, 1, 64, 65 and 200 give 0, 1, 1, 2 and 4 words.
    std::vector<std::uint64_t> expected((size + 63) / 64);
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<std::uint8_t>(text[i]);
      if (byte == '"' || byte == '\\' || byte <= 0x20 || byte >= 0x80) {
        expected[i / 64] |= std::uint64_t{1} << (i % 64);
      }
    }
    for (const ScanKernel kernel : supported_kernels()) {
      SCOPED_TRACE(kernel_name(kernel));
      SCOPED_TRACE(size);
      // Filled with a nonzero pattern so that a word the kernel skips, or only ORs its bits into,
      // shows up. Bits past the end of the text must come out zero too, since the expected words
      // have none there.
      std::vector<std::uint64_t> stops(expected.size(), 0xDEAD);
      detail::string_stops_of(kernel)(text.data(), text.size(), stops.data());
      EXPECT_EQ(stops, expected);
    }
  }
}

// The CSV reader's marks, in the same texts: four bytes at once, a zero byte among them (which
// the padding of a short text must not give) and high ones too; and whether a text has a high
// byte, in the same texts with their top bits cleared, and then with one high byte at the end.
TEST(ScanKernels, MarkAnyOfFourBytesAlike) {
  std::string bytes;
  for (std::size_t i = 0; i < 256 * 4; ++i) bytes += static_cast<char>((i * 7 + i / 256) % 256);
  const detail::FourBytes sets[] = {
      {',', '"', '\n', '\r'}, {0, ';', 0xFF, 0x80}, {'a', 'a', 'a', 'a'}};
  for (const auto& set : sets) {
    for (std::size_t size = 0; size <= 200; ++size) {
      const std::string mixed = bytes.substr(size * 3, size);
      std::string ascii = mixed;
      for (char& c : ascii) c = static_cast<char>(c & 0x7F);
      std::string high_at_end = ascii;
      if (size != 0) high_at_end.back() = '\xC3';
      for (const std::string& text : {mixed, ascii, high_at_end}) {
        std::vector<std::uint64_t> expected((size + 63) / 64);
        bool expected_high = false;
        for (std::size_t i = 0; i < size; ++i) {
          const auto byte = static_cast<std::uint8_t>(text[i]);
          if (byte == set[0] || byte == set[1] || byte == set[2] || byte == set[3]) {
            expected[i / 64] |= std::uint64_t{1} << (i % 64);
          }
          expected_high = expected_high || byte >= 0x80;
        }
        for (const ScanKernel kernel : supported_kernels()) {
          SCOPED_TRACE(kernel_name(kernel));
          SCOPED_TRACE(size);
          std::vector<std::uint64_t> marks(expected.size(), 0xDEAD);
          const bool high =
              detail::any_of_four_of(kernel)(text.data(), text.size(), set, marks.data());
          EXPECT_EQ(marks, expected);
          EXPECT_EQ(high, expected_high);
        }
      }
    }
  }
}

// A fifth byte has no mask to go to, so the constructor must throw instead of dropping it
// silently.
TEST(ScanKernels, RefuseAProbeOfMoreBytesThanTheyMark) {
  EXPECT_NO_THROW(detail::Probe({'a', 'b', 'c', 'd'}));
  EXPECT_THROW(detail::Probe({'a', 'b', 'c', 'd', 'e'}), std::length_error);
}

TEST(Utf8, ValidatesWellFormedAndRejectsMalformedSequencesAnywhere) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    bool valid;
  };
  // The three overlong cases all spell the value 0x2F, in two, three and four bytes, where only
  // the one-byte form is well formed. The last code point allowed and the first one above it
  // differ in their second byte, 0x8F against 0x90.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "order_id,client,amount,city", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x93\x8A", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"many in a row", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x8A\xC3\xA9\xE6\x9D\xB1\xE4\xBA\xAC",
       true},
      {"lone continuation", "abc\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead byte", "\xFF", false},
      {"truncated", "\xE2\x82", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"continuation after a whole character", "\xC3\xA9\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_kernel([&] {
      for (const std::size_t shift : shifts()) {
        // ASCII on both sides changes nothing, wherever the sequence falls.
        const std::string before(shift, 'a');
        // Here the sequence ends the text, while on the next line ASCII follows it. A truncated
        // character is thus caught once by the end of the input and once by a 't' where a
        // continuation byte should be.
        EXPECT_EQ(is_valid_utf8(before + std::string(c.bytes)), c.valid) << "at " << shift;
        EXPECT_EQ(is_valid_utf8(before + std::string(c.bytes) + "tail"), c.valid) << "at " << shift;
      }
    });
  }
}

// Whether `bytes` is UTF-8, by the table of well-formed sequences in the Unicode standard
// (Table 3-7), written out plainly in the model.
bool valid_by_the_table(std::string_view bytes) {
  return utf8_model::first_invalid(bytes) == bytes.size();
}

// Every byte as a lead, before second bytes at and around each range's edges, and then none to
// three continuation bytes, in every kernel at places around a block's edges: as the table says.
TEST(Utf8, TakesEveryLeadByteAsTheStandardsTableDoes) {
  constexpr unsigned char SECONDS[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                       0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xFF};
  std::vector<std::string> sequences;
  for (unsigned lead = 0; lead <= 0xFF; ++lead) {
    sequences.push_back(std::string(1, static_cast<char>(lead)));
    for (const unsigned char second : SECONDS) {
      std::string sequence = {static_cast<char>(lead), static_cast<char>(second)};
      for (int more = 0; more <= 2; ++more) {
        sequences.push_back(sequence);
        sequence += '\x80';
      }
      sequences.push_back(sequence);
    }
  }
  // The table's own check, against Python's strict decoder on the same 12,544 sequences.
  std::size_t valid = 0;
  for (const std::string& sequence : sequences) valid += valid_by_the_table(sequence) ? 1U : 0U;
  ASSERT_EQ(valid, 934U);
  for_each_kernel([&] {
    for (const std::size_t shift :
         {0UL, 1UL, 30UL, 31UL, 32UL, 60UL, 61UL, 62UL, 63UL, 64UL, 65UL}) {
      const std::string before(shift, 'a');
      for (const std::string& sequence : sequences) {
        const std::string text = before + sequence + "z";
        ASSERT_EQ(is_valid_utf8(text), valid_by_the_table(text))
            << "at " << shift << ": " << testing::PrintToString(sequence);
      }
    }
  });
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view line : data_etl_engine::split_lines(text)) lines.emplace_back(line);
  return lines;
}

// The public splitter, which the tests' own line walk (lines.hpp) must agree with too.
TEST(Lines, SplitAtLineFeedsWithTheirCarriageReturns) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty text has no lines", "", {}},
      {"one line", "a", {"a"}},
      {"final line feed adds no line", "a\nb\n", {"a", "b"}},
      {"empty lines", "\n\na", {"", "", "a"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return stays", "a\rb\r", {"a\rb\r"}},
      {"carriage return and line feed apart", "a\r \n", {"a\r "}},
      {"two carriage returns", "a\r\r\n", {"a\r"}},
      {"multi-byte text", "東京\ncafé", {"東京", "café"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for_each_kernel([&] {
      for (const std::size_t shift : shifts()) {
        // Longer first lines move every line feed and carriage return through a block.
        std::vector<std::string> expected = c.lines;
        const std::string padding(shift, 'p');
        if (expected.empty() && shift > 0) expected.emplace_back();
        if (!expected.empty()) expected.front() = padding + expected.front();
        const std::string text = padding + std::string(c.text);
        EXPECT_EQ(lines_of(text), expected) << "at " << shift;
        std::vector<std::string> walked;
        test_lines::for_each_line(text, [&](std::string_view line) { walked.emplace_back(line); });
        EXPECT_EQ(walked, expected) << "at " << shift;
      }
    });
  }
}

}  // namespace
