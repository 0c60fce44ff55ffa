/*
 * Tests the stamp text and LineLogger, which writes a prefix, an optional local date and time
 * stamp, the message and a line feed to a console::Writer. `append_stamp` is checked on fixed tm
 * values and then reused to build the lines the logger's output is compared with. RecordingWriter
 * stands in for the console, so that each write can be inspected and writes overlapping across
 * threads noticed.
 */
#include "launcher/line_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/console/std_files.h"
#include "launcher/platform.h"

namespace bare {
namespace {

// std::tm counts years from 1900 and months from 0. For example, tm_of(2024, 3, 5, ...) sets
// tm_year 124 and tm_mon 2; all other members stay zero.
std::tm tm_of(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LineStamp, DateAndTimeByTheirSwitches) {
  struct Case {
    std::tm local;
    bool date, time;
    std::string_view stamp;
  };
  // The cases expect the date as year/month/day, the time as hours:minutes:seconds, each followed
  // by one blank, and nothing when both switches are off.
  const std::vector<Case> cases = {
      {tm_of(2024, 3, 5, 7, 8, 9), true, true, "2024/03/05 07:08:09 "},
      {tm_of(2024, 3, 5, 7, 8, 9), true, false, "2024/03/05 "},
      {tm_of(2024, 3, 5, 7, 8, 9), false, true, "07:08:09 "},
      {tm_of(2024, 3, 5, 7, 8, 9), false, false, ""},
      {tm_of(1999, 12, 31, 23, 59, 59), true, true, "1999/12/31 23:59:59 "},
      {tm_of(2000, 1, 1, 0, 0, 0), true, true, "2000/01/01 00:00:00 "},
      {tm_of(2025, 10, 10, 12, 30, 45), true, true, "2025/10/10 12:30:45 "},
      // Zero-filled to their width, and a wider year is written in full.
      {tm_of(987, 1, 2, 3, 4, 5), true, true, "0987/01/02 03:04:05 "},
      {tm_of(5, 1, 2, 3, 4, 5), true, false, "0005/01/02 "},
      {tm_of(12345, 6, 7, 8, 9, 10), true, true, "12345/06/07 08:09:10 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stamp));
    // The leading "kept:" shows that the stamp is appended and the text already there is left
    // alone.
    std::string out = "kept:";
    append_stamp(out, c.local, c.date, c.time);
    EXPECT_EQ(out, "kept:" + std::string(c.stamp));
  }
}

// Keeps every write it is handed, and notices two writes at once.
class RecordingWriter final : public console::Writer {
 public:
  // Counts callers inside `write`. A call that finds another already inside marks the two as
  // overlapping. Every byte handed in is reported as written.
  console::WriteResult write(std::string_view bytes) override {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    {
      std::lock_guard lock(mutex_);
      writes_.emplace_back(bytes);
    }
    inside_.fetch_sub(1);
    return {bytes.size(), {}};
  }
  // Returns a copy taken under the lock, so it can be read while other threads are still writing.
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::mutex mutex_;
  std::vector<std::string> writes_;
};

TEST(LineLogger, OneWriteOfPrefixMessageAndOneLineFeed) {
  // The cases expect one line feed to be added unless the message already ends with one, so "" and
  // "\n" both give the prefix and one line feed. A trailing CR still gets its line feed.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"shutdown initiated", "bare: shutdown initiated\n"},
      {"ends with its own line feed\n", "bare: ends with its own line feed\n"},
      {"", "bare: \n"},
      {"\n", "bare: \n"},
      {"two\nlines", "bare: two\nlines\n"},
      {"blank line after\n\n", "bare: blank line after\n\n"},
      {"carriage return\r", "bare: carriage return\r\n"},
  };
  RecordingWriter writer;
  LineLogger logger(writer, "bare: ", false, false);
  // One write is expected per report; the count check below depends on this.
  for (const auto& [message, line] : cases) logger.report(message);
  const std::vector<std::string> writes = writer.writes();
  ASSERT_EQ(writes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(writes[i], cases[i].second);
}

TEST(LineLogger, StampIsTheLocalTimeAfterThePrefix) {
  struct Case {
    std::string prefix;
    bool date, time;
  };
  const std::vector<Case> cases = {
      {"", true, true},
      {"p: ", true, true},
      {"", true, false},
      {"p: ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + (c.date ? " date" : "") + (c.time ? " time" : ""));
    RecordingWriter writer;
    LineLogger logger(writer, c.prefix, c.date, c.time);
    // The two readings bracket both reports, so the stamped second is one of them even if the
    // clock ticks in between.
    const std::time_t before = std::time(nullptr);
    logger.report("message");
    logger.report("");
    const std::time_t after = std::time(nullptr);
    const std::vector<std::string> writes = writer.writes();
    ASSERT_EQ(writes.size(), 2u);
    // Either second may be the one the lines were stamped with.
    std::vector<std::string> stamps;
    for (const std::time_t t : {before, after}) {
      std::string stamp;
      // The expected stamp for each second uses the same local-time conversion and stamp code.
      append_stamp(stamp, platform::local_time(t), c.date, c.time);
      stamps.push_back(stamp);
    }
    // A line matches if it equals the prefix, one of the two stamps, the message and a line feed.
    const auto stamped = [&](const std::string& line, std::string_view message) {
      for (const std::string& stamp : stamps) {
        if (line == c.prefix + stamp + std::string(message) + "\n") return true;
      }
      return false;
    };
    EXPECT_TRUE(stamped(writes[0], "message")) << writes[0];
    EXPECT_TRUE(stamped(writes[1], "")) << writes[1];
  }
}

// Four threads report 200 lines each. Thread n writes 100 + n copies of the letter 'a' + n, so a
// line's length and letters show which thread it came from and whether it was cut or mixed.
TEST(LineLogger, LinesFromSeveralThreadsNeverMix) {
  RecordingWriter writer;
  LineLogger logger(writer, "p: ", true, true);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&logger, n] {
      const std::string message(100 + n, static_cast<char>('a' + n));
      for (int i = 0; i < kLines; ++i) logger.report(message);
    });
  }
  for (std::thread& t : threads) t.join();
  // Set only if one write began while another was still inside.
  EXPECT_FALSE(writer.overlapped());
  const std::vector<std::string> writes = writer.writes();
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : writes) {
    // "p: " and the 20-character stamp, then one thread's message whole, then the line feed.
    ASSERT_GE(line.size(), 3u + 20u + 100u + 1u);
    // The message starts after the 3-byte prefix and the 20-byte stamp (10 for the date, 8 for the
    // time, and a blank after each) and stops before the line feed. For example, thread 2 gives 3
    // + 20 + 102 + 1 = 126 bytes, of which 102 are 'c'.
    const std::string message = line.substr(23, line.size() - 24);
    // The length must match the thread named by the first letter, so a line made of two threads'
    // messages fails here.
    ASSERT_EQ(message.size(), 100 + static_cast<std::size_t>(message[0] - 'a')) << line;
    EXPECT_EQ(message, std::string(message.size(), message[0]));
    EXPECT_EQ(line.back(), '\n');
  }
}

}  // namespace
}  // namespace bare
