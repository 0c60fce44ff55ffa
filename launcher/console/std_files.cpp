#include "launcher/console/std_files.h"

#include <memory>

namespace bare::console {
namespace {

constexpr char kEscape = 0x1B;

struct StandardFiles {
  explicit StandardFiles(const StandardDevices& devices)
      : input(devices.input, devices.input_console),
        output(devices.output, devices.output_console),
        error(devices.error, devices.error_console) {
    if (output.console()) output_writer = std::make_unique<ConsoleWriter>(output, *output.device());
  }

  StdFile input;  // taken like the others, never read
  StdFile output;
  StdFile error;
  std::unique_ptr<ConsoleWriter> output_writer;
};

StandardFiles& standard_files() {
  static StandardFiles files(fetch_standard_devices());
  return files;
}

// The handles are classed before main, and never again.
[[maybe_unused]] StandardFiles& kFetchedAtStart = standard_files();

}  // namespace

WriteResult StdFile::write(std::string_view bytes) {
  if (device_ == nullptr) return {0, InvalidArgument{}};
  std::lock_guard lock(mutex_);
  if (!console_) {
    WriteResult result = device_->write_file(bytes);
    // A write cut short is a failure, although the system gave no code for it.
    if (!result.failure && result.count < bytes.size()) result.failure = InvalidArgument{};
    return result;
  }
  if (auto failure = text_.write(bytes, *device_)) return {0, failure};
  // Held-back bytes count as written although nothing of them shows yet.
  return {bytes.size(), std::nullopt};
}

WriteResult ConsoleWriter::write(std::string_view bytes) {
  console_.query_screen();
  for (const char byte : bytes) {
    if (!console_.query_screen()) break;
    if (byte != kEscape) file_.write(std::string_view(&byte, 1));
  }
  console_.query_screen();
  return {bytes.size(), std::nullopt};
}

StdFile& standard_output_file() { return standard_files().output; }
StdFile& standard_error_file() { return standard_files().error; }

Writer& standard_output() {
  StandardFiles& files = standard_files();
  if (files.output_writer) return *files.output_writer;
  return files.output;
}

Writer& standard_error() { return standard_files().error; }

}  // namespace bare::console
