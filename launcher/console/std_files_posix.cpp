#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/console/std_files.h"

namespace bare::console {
namespace {

// A terminal plays the part of the console: it takes the decoded characters as UTF-8, and its
// window-size query stands for the screen-buffer query.
class Descriptor final : public Device {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}

  WriteResult write_file(std::string_view bytes) override {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return {0, system_failure(static_cast<std::uint32_t>(errno))};
    return {static_cast<std::size_t>(n), std::nullopt};
  }

  ConsoleTake write_console(std::u16string_view units) override {
    const std::string bytes = utf16_to_utf8(units);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {0, system_failure(n < 0 ? static_cast<std::uint32_t>(errno) : 0)};
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {units.size(), std::nullopt};
  }

  bool query_screen() override {
    winsize size{};
    return ::ioctl(fd_, TIOCGWINSZ, &size) == 0;
  }

 private:
  int fd_;
};

Device* open_device(int fd, bool& console) {
  // A descriptor that is not open is the counterpart of the invalid handle.
  if (::fcntl(fd, F_GETFD) == -1) return nullptr;
  console = ::isatty(fd) == 1;
  return new Descriptor(fd);
}

}  // namespace

StandardDevices fetch_standard_devices() {
  // Never released: the standard files last until the process ends.
  StandardDevices devices;
  devices.input = open_device(STDIN_FILENO, devices.input_console);
  devices.output = open_device(STDOUT_FILENO, devices.output_console);
  devices.error = open_device(STDERR_FILENO, devices.error_console);
  return devices;
}

}  // namespace bare::console
