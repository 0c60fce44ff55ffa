/*
 * Writes timestamped log lines. append_number writes zero-filled decimals, append_stamp builds the
 * date and time from them, and write_line assembles prefix, stamp, message and line feed in one
 * reused buffer under the mutex, then writes it in a single call. The process's logger is a
 * function-local static made before main.
 */
#include "launcher/line_logger.h"

#include <chrono>

#include "launcher/console/failure.h"
#include "launcher/platform.h"

namespace bare {
namespace {

// `width` is the least digit count, with the sign before the padding: -5 at width 2 gives "-05".
// Negating through unsigned keeps the most negative long from overflowing.
void append_number(std::string& out, long value, int width) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) out += '-';
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

void append_stamp(std::string& out, const std::tm& local, bool date, bool time) {
  if (date) {
    // tm_year counts from 1900 and tm_mon from 0.
    append_number(out, 1900L + local.tm_year, 4);
    out += '/';
    append_number(out, local.tm_mon + 1, 2);
    out += '/';
    append_number(out, local.tm_mday, 2);
    out += ' ';
  }
  if (time) {
    append_number(out, local.tm_hour, 2);
    out += ':';
    append_number(out, local.tm_min, 2);
    out += ':';
    append_number(out, local.tm_sec, 2);
    out += ' ';
  }
}

LineLogger::LineLogger(console::Writer& destination, std::string prefix, bool date, bool time)
    : destination_(destination), prefix_(std::move(prefix)), date_(date), time_(time) {}

void LineLogger::report(std::string_view message) { write_line(message); }

void LineLogger::fatal(std::string_view message) {
  write_line(message);
  platform::end_process(1);
}

void LineLogger::write_line(std::string_view message) {
  // The clock is read before the lock, so a line that waited can carry an earlier stamp.
  std::tm local{};
  // With no stamp asked for, `local` stays zeroed and append_stamp writes nothing from it.
  if (date_ || time_) local = platform::local_time(std::time(nullptr));
  std::lock_guard lock(mutex_);
  line_.clear();
  line_ += prefix_;
  append_stamp(line_, local, date_, time_);
  line_ += message;
  // An empty message still gets its line feed.
  if (message.empty() || message.back() != '\n') line_ += '\n';
  destination_.write(line_);
}

LineLogger& line_logger() {
  static LineLogger logger(console::standard_error(), "", true, true);
  return logger;
}

void fatal_if_thrown(const std::exception_ptr& thrown) {
  // A null pointer means the task ended without throwing; nothing is written.
  if (thrown) line_logger().fatal(console::text(console::system_error_of(thrown)));
}

// Made before main, so that the fatal path never has to build it.
[[maybe_unused]] static LineLogger& kBoundAtStart = line_logger();

}  // namespace bare
