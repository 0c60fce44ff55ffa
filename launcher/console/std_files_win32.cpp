#include <windows.h>

#include "launcher/console/std_files.h"

namespace bare::console {
namespace {

class Handle final : public Device {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}

  WriteResult write_file(std::string_view bytes) override {
    // Bytes go out unchanged: no code page conversion and no carriage return before a line feed.
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return {0, system_failure(::GetLastError())};
    }
    return {written, std::nullopt};
  }

  ConsoleTake write_console(std::u16string_view units) override {
    DWORD written = 0;
    if (!::WriteConsoleW(handle_, units.data(), static_cast<DWORD>(units.size()), &written, nullptr)) {
      return {0, system_failure(::GetLastError())};
    }
    return {written, std::nullopt};
  }

  bool query_screen() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return ::GetConsoleScreenBufferInfo(handle_, &info) != 0;
  }

 private:
  HANDLE handle_;
};

Device* open_device(DWORD which, bool& console) {
  const HANDLE handle = ::GetStdHandle(which);
  // A null handle is no console and takes writes that fail; only the invalid value means none.
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = 0;
  console = ::GetConsoleMode(handle, &mode) != 0;
  return new Handle(handle);
}

}  // namespace

StandardDevices fetch_standard_devices() {
  // Never released: the standard files last until the process ends.
  StandardDevices devices;
  devices.input = open_device(STD_INPUT_HANDLE, devices.input_console);
  devices.output = open_device(STD_OUTPUT_HANDLE, devices.output_console);
  devices.error = open_device(STD_ERROR_HANDLE, devices.error_console);
  return devices;
}

}  // namespace bare::console
