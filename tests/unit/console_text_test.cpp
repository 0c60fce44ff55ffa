// The console path: UTF-8 decoding, held-back bytes across writes, chunking, and what a refusal
// of the console does. The console is a fake that records the UTF-16 it is handed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/console/console_text.h"

namespace bare::console {
namespace {

// calls keeps every span handed over and shown only what was taken. fail_at_call refuses the call
// at that zero-based index, and take_at_most caps how much each call takes.
class RecordingSink final : public ConsoleSink {
 public:
  ConsoleTake write_console(std::u16string_view units) override {
    calls.emplace_back(units);
    if (fail_at_call >= 0 && static_cast<int>(calls.size()) - 1 == fail_at_call) {
      return {0, SystemError{6}};
    }
    const std::size_t taken = take_at_most == 0 ? units.size() : std::min(units.size(), take_at_most);
    shown.append(units.substr(0, taken));
    return {taken, std::nullopt};
  }

  std::vector<std::u16string> calls;
  std::u16string shown;
  std::size_t take_at_most = 0;  // 0: everything
  int fail_at_call = -1;
};

// One ConsoleText serves all writes, so held-back bytes carry from one write into the next; every
// write must report no failure.
std::u16string shown_after(const std::vector<std::string>& writes) {
  ConsoleText text;
  RecordingSink sink;
  for (const auto& w : writes) EXPECT_FALSE(text.write(w, sink).has_value());
  return sink.shown;
}

TEST(ConsoleText, DecodesByTheTableOfWellFormedSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::u16string shown;
  };
  // A sequence cut short by a byte that cannot continue it gives one U+FFFD per byte already seen;
  // E2 87 followed by A shows two, and F0 9F 98 followed by A shows three. A start byte that
  // begins a new sequence is held back rather than replaced.
  const Case cases[] = {
      {"ascii", {"A\n"}, u"A\n"},
      {"arrow in one write", {"\xE2\x87\x9B"}, u"\u21DB"},
      {"arrow finished by the next write", {"\xE2\x87", "\x9B"}, u"\u21DB"},
      {"arrow one byte per write", {"\xE2", "\x87", "\x9B"}, u"\u21DB"},
      {"held start followed by a letter", {"\xE2\x87", "A"}, u"\uFFFD\uFFFDA"},
      {"encoded surrogate", {"\xED\xA0\x80"}, u"\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", {"\xC0\xAF"}, u"\uFFFD\uFFFD"},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation 80", {"\x80"}, u"\uFFFD"},
      {"lone continuation BF", {"a\xBF" "b"}, u"a\uFFFDb"},
      {"bytes F5 to FF", {"\xF5\xFF"}, u"\uFFFD\uFFFD"},
      {"overlong three-byte form", {"\xE0\x80\x80"}, u"\uFFFD\uFFFD\uFFFD"},
      {"last character of the code space", {"\xF4\x8F\xBF\xBF"}, u"\U0010FFFF"},
      {"U+1F600 as a surrogate pair", {"\xF0\x9F\x98\x80"}, u"\xD83D\xDE00"},
      {"four bytes left never stop decoding", {"\xF0\x9F\x98" "A"}, u"\uFFFD\uFFFD\uFFFDA"},
      {"broken start, then a held start", {"\xE2\x87\xE2", "\x87\x9B"}, u"\uFFFD\uFFFD\u21DB"},
      {"held start after a two-byte character", {"\xC3\xA9\xF0\x9F", "\x98\x80"}, u"\u00E9\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_after(c.writes), c.shown) << c.name;
  }
}

// Whatever the cut between two writes, the console shows the same characters.
TEST(ConsoleText, SplittingAWriteAnywhereShowsTheSameCharacters) {
  // The line mixes the arrow, a four-byte character, an encoded surrogate, a two-byte é and a lone
  // continuation byte.
  const std::string line = " \xE2\x87\x9B http \xF0\x9F\x98\x80 \xED\xA0\x80\xC3\xA9\x80 :3232\n";
  const std::u16string whole = shown_after({line});
  EXPECT_EQ(whole, u" \u21DB http \xD83D\xDE00 \uFFFD\uFFFD\uFFFD\u00E9\uFFFD :3232\n");
  // Cuts run from 0 to the full size inclusive, so pieces that are empty on either side are tried
  // as well.
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    EXPECT_EQ(shown_after({line.substr(0, cut), line.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string> bytewise;
  for (const char b : line) bytewise.emplace_back(1, b);
  EXPECT_EQ(shown_after(bytewise), whole);
}

TEST(ConsoleText, HeldBackBytesShowNothingAndStayUntilTheNextWrite) {
  ConsoleText text;
  RecordingSink sink;
  // Only the start of a character was written, so nothing is shown and the console is not called.
  EXPECT_FALSE(text.write("\xE2\x87", sink).has_value());
  EXPECT_TRUE(sink.calls.empty()) << "a write of only the start of a character calls the console";
  EXPECT_EQ(text.held_back(), "\xE2\x87");
  EXPECT_FALSE(text.write("\x9B", sink).has_value());
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], u"\u21DB") << "the arrow goes to the console as one code unit";
  EXPECT_EQ(text.held_back(), "");
}

// A character outside the BMP counts once but takes two code units, so 16,000 of them make a chunk
// of 32,000 units.
TEST(ConsoleText, LongWritesGoOutInChunksOfAtMost16000Characters) {
  struct Case {
    const char* name;
    std::string unit;  // the UTF-8 of one character
    std::size_t characters;
    std::vector<std::size_t> chunk_units;
  };
  const Case cases[] = {
      {"exactly one chunk", "a", 16000, {16000}},
      {"one character over", "a", 16001, {16000, 1}},
      {"three chunks", "a", 40000, {16000, 16000, 8000}},
      // Chunks count characters, not UTF-16 code units.
      {"surrogate pairs", "\xF0\x9F\x98\x80", 16001, {32000, 2}},
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (std::size_t i = 0; i < c.characters; ++i) bytes += c.unit;
    ConsoleText text;
    RecordingSink sink;
    EXPECT_FALSE(text.write(bytes, sink).has_value()) << c.name;
    std::vector<std::size_t> sizes;
    for (const auto& call : sink.calls) sizes.push_back(call.size());
    EXPECT_EQ(sizes, c.chunk_units) << c.name;
    std::u16string expected;
    for (std::size_t i = 0; i < c.characters; ++i) expected += c.unit == "a" ? u"a" : u"\xD83D\xDE00";
    // The chunks joined in order must give the whole line with nothing lost or repeated.
    EXPECT_TRUE(sink.shown == expected) << c.name << ": the chunks are not the line, whole and in order";
  }
}

// Taking three units per call, the writer hands over "abcdefg", then the untaken "defg", then "g",
// until every unit has been taken.
TEST(ConsoleText, WhatTheConsoleLeavesIsHandedOverAgain) {
  ConsoleText text;
  RecordingSink sink;
  sink.take_at_most = 3;
  EXPECT_FALSE(text.write("abcdefg", sink).has_value());
  EXPECT_EQ(sink.shown, u"abcdefg");
  const std::vector<std::u16string> expected = {u"abcdefg", u"defg", u"g"};
  EXPECT_EQ(sink.calls, expected);
}

// The first 16,000-character chunk is refused, so "bb" is never sent. The trailing E2 87 stays
// held back, and the next byte completes the arrow, the only text shown.
TEST(ConsoleText, ARefusalDropsTheRestOfTheWriteButKeepsHeldBackBytes) {
  std::string bytes(16000, 'a');
  bytes += "bb\xE2\x87";
  ConsoleText text;
  RecordingSink sink;
  sink.fail_at_call = 0;
  const auto failure = text.write(bytes, sink);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(sink.calls.size(), 1u) << "later chunks of a refused write still reached the console";
  EXPECT_EQ(text.held_back(), "\xE2\x87");
  sink.fail_at_call = -1;
  EXPECT_FALSE(text.write("\x9B", sink).has_value());
  EXPECT_EQ(sink.shown, u"\u21DB");
}

}  // namespace
}  // namespace bare::console
