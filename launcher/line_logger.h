#pragma once

#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher/console/std_files.h"

namespace bare {

// Writes whole lines to one destination, each in a single write: the prefix, an optional local
// date and time stamp, the message, and a line feed unless the message already ends in one.
// Lines from different tasks never mix.
class LineLogger {
 public:
  LineLogger(console::Writer& destination, std::string prefix, bool date, bool time);

  void report(std::string_view message);
  // Writes the line and ends the process with status 1.
  [[noreturn]] void fatal(std::string_view message);

 private:
  void write_line(std::string_view message);

  console::Writer& destination_;
  const std::string prefix_;
  const bool date_;
  const bool time_;
  std::mutex mutex_;
  std::string line_;  // reused for every line; keeps the size of the longest so far
};

// The process's line logger: standard error, no prefix, date and time on.
LineLogger& line_logger();

// The completion of a task that must never be gone in silence: when an exception ended it, the
// process ends with the fatal line, which names the failure.
void fatal_if_thrown(const std::exception_ptr& thrown);

// Appends "YYYY/MM/DD " when `date` is on and "HH:MM:SS " when `time` is on. Numbers are
// zero-filled to their width and never cut; seconds are never rounded up.
void append_stamp(std::string& out, const std::tm& local, bool date, bool time);

}  // namespace bare
