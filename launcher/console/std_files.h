#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "launcher/console/console_text.h"
#include "launcher/console/failure.h"

namespace bare::console {

// The outcome of one write: the number of bytes counted as written, and a failure or none.
struct WriteResult {
  std::size_t count = 0;
  std::optional<WriteFailure> failure;
};

// A destination for whole lines. Every caller in this program hands over one line per write and
// ignores the outcome: no caller could do anything about it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult write(std::string_view bytes) = 0;
};

// The system side of one standard handle.
class Device : public ConsoleSink {
 public:
  // One plain write call, never repeated.
  virtual WriteResult write_file(std::string_view bytes) = 0;
  // The console's screen-buffer query; whether it succeeded.
  virtual bool query_screen() = 0;
};

// One standard handle. Whether it is a console is decided once, when it is made.
class StdFile final : public Writer {
 public:
  // No device: the system gave no handle, and every write fails at once.
  StdFile(Device* device, bool console) : device_(device), console_(device != nullptr && console) {}

  WriteResult write(std::string_view bytes) override;

  Device* device() const { return device_; }
  bool console() const { return console_; }

 private:
  Device* const device_;
  const bool console_;
  std::mutex mutex_;  // held for a whole write
  ConsoleText text_;
};

// Standard output on a console: every byte goes to the standard-output file by itself, each
// after a screen-buffer query. It has no lock of its own; the file's held-back bytes put the
// characters together again.
class ConsoleWriter final : public Writer {
 public:
  ConsoleWriter(StdFile& file, Device& console) : file_(file), console_(console) {}

  WriteResult write(std::string_view bytes) override;

 private:
  StdFile& file_;
  Device& console_;
};

// The process's standard files, as they were when it started.
StdFile& standard_output_file();
StdFile& standard_error_file();
// Standard output as its writers take it: through the console writer on a console, the file
// itself otherwise.
Writer& standard_output();
Writer& standard_error();

// The three standard handles, fetched in the order input, output, error; a null device for a
// handle the system does not give.
struct StandardDevices {
  Device* input = nullptr;
  Device* output = nullptr;
  Device* error = nullptr;
  bool input_console = false;
  bool output_console = false;
  bool error_console = false;
};
StandardDevices fetch_standard_devices();

}  // namespace bare::console
