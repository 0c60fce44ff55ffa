#include <unistd.h>

#include "launcher/console/std_files.h"

namespace bare::console {
namespace {

class StdFile final : public Writer {
 public:
  explicit StdFile(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    // One write call, never repeated: a line that the system takes only in part stays cut.
    [[maybe_unused]] auto n = ::write(fd_, bytes.data(), bytes.size());
  }

 private:
  int fd_;
};

}  // namespace

Writer& standard_output() {
  static StdFile file(STDOUT_FILENO);
  return file;
}

Writer& standard_error() {
  static StdFile file(STDERR_FILENO);
  return file;
}

}  // namespace bare::console
