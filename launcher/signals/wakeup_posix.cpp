#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "launcher/signals/wakeup.h"

namespace bare::signals {

// An event counter: write(2) is async-signal-safe and never blocks here (the count cannot come
// near its limit), and one read takes every wake-up given since the last one.
bool Wakeup::open() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

void Wakeup::give() {
  const std::uint64_t one = 1;
  const int saved = errno;  // a signal handler must leave errno as it found it
  [[maybe_unused]] auto n = ::write(static_cast<int>(handle_), &one, sizeof one);
  errno = saved;
}

void Wakeup::sleep() {
  while (!try_take()) {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    ::poll(&p, 1, -1);
  }
}

bool Wakeup::try_take() {
  std::uint64_t count = 0;
  return ::read(static_cast<int>(handle_), &count, sizeof count) == sizeof count;
}

}  // namespace bare::signals
