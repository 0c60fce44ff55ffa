// Standard files and the console writer, on a fake device that records every system call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/console/std_files.h"

namespace bare::console {
namespace {

// Every call is logged in events in order, so tests can check how many file writes, console writes
// and screen queries happened and in what sequence. The fields below make each kind of call refuse
// or fall short.
class FakeDevice final : public Device {
 public:
  WriteResult write_file(std::string_view bytes) override {
    events.push_back("file:" + std::string(bytes));
    // A refused file write takes nothing and reports a system error.
    if (refuse_file) return {0, SystemError{232}};
    // Takes at most file_takes bytes, so a short write can be simulated.
    const std::size_t n = std::min(bytes.size(), file_takes);
    return {n, std::nullopt};
  }

  ConsoleTake write_console(std::u16string_view units) override {
    console_calls.emplace_back(units);
    events.push_back("console");
    if (refuse_console) return {0, SystemError{6}};
    return {units.size(), std::nullopt};
  }

  // The first queries_that_succeed calls succeed; every later call fails.
  bool query_screen() override {
    events.push_back("query");
    ++queries;
    return queries <= queries_that_succeed;
  }

  std::vector<std::string> events;
  std::vector<std::u16string> console_calls;
  // The largest size_t means the file takes every byte.
  std::size_t file_takes = static_cast<std::size_t>(-1);
  bool refuse_file = false;
  bool refuse_console = false;
  int queries = 0;
  int queries_that_succeed = 1 << 30;
};

// Bytes E2 87 9B are one three-byte UTF-8 character, the arrow U+21DB in the expected console text
// below.
constexpr std::string_view kStartupLine = " \xE2\x87\x9B http server started on :3232\n";

bool is_invalid_argument(const std::optional<WriteFailure>& f) {
  return f && std::holds_alternative<InvalidArgument>(*f);
}

TEST(StdFile, WithoutAHandleEveryWriteFailsWithInvalidArgument) {
  // With no device, no write can reach anything.
  StdFile file(nullptr, true);
  const WriteResult r = file.write("line\n");
  EXPECT_EQ(r.count, 0u);
  ASSERT_TRUE(is_invalid_argument(r.failure));
  EXPECT_EQ(text(*r.failure), "invalid argument");
}

TEST(StdFile, RedirectedBytesGoOutUnchangedInOneCall) {
  struct Case {
    const char* name;
    std::size_t takes;
    bool refuse;
    std::size_t count;
    bool failed;
  };
  const Case cases[] = {
      {"whole", static_cast<std::size_t>(-1), false, kStartupLine.size(), false},
      {"cut short", 5, false, 5, true},
      {"refused", 0, true, 0, true},
  };
  // A short write counts as a failure, and a refusal reports count 0.
  for (const auto& c : cases) {
    FakeDevice device;
    device.file_takes = c.takes;
    device.refuse_file = c.refuse;
    StdFile file(&device, false);
    const WriteResult r = file.write(kStartupLine);
    EXPECT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(r.failure.has_value(), c.failed) << c.name;
    const std::vector<std::string> one_call = {"file:" + std::string(kStartupLine)};
    // The bytes reach the file exactly as given, in one call, with no retry after a short write.
    EXPECT_EQ(device.events, one_call) << c.name << ": the write was repeated, converted or split";
  }
}

// On a console, a trailing incomplete UTF-8 sequence is held back and counted as written. So the
// first write reports 4 while the console gets only "ab", and the next byte completes the arrow.
TEST(StdFile, OnAConsoleHeldBackBytesCountAsWritten) {
  FakeDevice device;
  StdFile file(&device, true);
  WriteResult r = file.write("ab\xE2\x87");
  EXPECT_EQ(r.count, 4u);
  EXPECT_FALSE(r.failure.has_value());
  r = file.write("\x9B");
  EXPECT_EQ(r.count, 1u);
  const std::vector<std::u16string> calls = {u"ab", u"\u21DB"};
  EXPECT_EQ(device.console_calls, calls);
}

// A console that refuses makes the write report 0 bytes with a failure.
TEST(StdFile, ARefusingConsoleReportsCountZero) {
  FakeDevice device;
  device.refuse_console = true;
  StdFile file(&device, true);
  const WriteResult r = file.write("line\n");
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(r.failure.has_value());
}

// The start-up line through the console writer: every byte by itself after a query, the arrow
// put together again by the file's held-back bytes.
TEST(ConsoleWriter, TheStartupLineReachesTheConsoleCharacterByCharacter) {
  FakeDevice device;
  StdFile file(&device, true);
  ConsoleWriter writer(file, device);
  const WriteResult r = writer.write(kStartupLine);
  EXPECT_EQ(r.count, kStartupLine.size());
  EXPECT_FALSE(r.failure.has_value());

  std::vector<std::u16string> expected;
  for (const char16_t c : std::u16string_view(u" \u21DB http server started on :3232\n")) expected.emplace_back(1, c);
  EXPECT_EQ(device.console_calls, expected);
  // A three-byte character is passed as three one-byte writes, each after its own query, and the
  // file's held-back bytes join them into one code unit.
  EXPECT_EQ(device.queries, static_cast<int>(kStartupLine.size()) + 2)
      << "one query before the text, one before each byte and one after";
  EXPECT_EQ(device.events.front(), "query");
  EXPECT_EQ(device.events.back(), "query");
}

TEST(ConsoleWriter, AFailedQueryDropsTheRestButTheWholeTextCounts) {
  FakeDevice device;
  // The fifth query, before "d", fails, so "d", "e", "f" and the line feed are never sent.
  device.queries_that_succeed = 4;  // before the text, and before "a", "b" and "c"
  StdFile file(&device, true);
  ConsoleWriter writer(file, device);
  const WriteResult r = writer.write("abcdef\n");
  EXPECT_EQ(r.count, 7u);
  EXPECT_FALSE(r.failure.has_value());
  const std::vector<std::u16string> calls = {u"a", u"b", u"c"};
  EXPECT_EQ(device.console_calls, calls);
}

// Each byte is still tried once when the console refuses it (three calls), yet the writer reports
// every byte written and no failure.
TEST(ConsoleWriter, FailedByteWritesChangeNothingOfTheOutcome) {
  FakeDevice device;
  device.refuse_console = true;
  StdFile file(&device, true);
  ConsoleWriter writer(file, device);
  const WriteResult r = writer.write("ab\n");
  EXPECT_EQ(r.count, 3u);
  EXPECT_FALSE(r.failure.has_value());
  EXPECT_EQ(device.console_calls.size(), 3u);
}

}  // namespace
}  // namespace bare::console
