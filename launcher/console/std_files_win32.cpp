#include <windows.h>

#include <mutex>

#include "launcher/console/std_files.h"

namespace bare::console {
namespace {

class StdFile final : public Writer {
 public:
  explicit StdFile(DWORD which) : handle_(::GetStdHandle(which)) {}
  void write(std::string_view bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) return;
    std::lock_guard lock(mutex_);
    // Bytes go out unchanged: no code page conversion and no carriage return before a line feed.
    DWORD written = 0;
    ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  HANDLE handle_;
  std::mutex mutex_;
};

}  // namespace

Writer& standard_output() {
  static StdFile file(STD_OUTPUT_HANDLE);
  return file;
}

Writer& standard_error() {
  static StdFile file(STD_ERROR_HANDLE);
  return file;
}

}  // namespace bare::console
