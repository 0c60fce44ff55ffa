#pragma once

#include <cstdint>

namespace bare::signals {

// What the signal dispatcher sleeps on. Giving it never blocks, takes no lock and allocates
// nothing, so a console control handler or a signal handler may give it. Wake-ups given while
// nobody sleeps are kept, but merge into one: the next sleep ends at once, the one after it
// waits again.
class Wakeup {
 public:
  constexpr Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Makes the system object; false when the system refuses. Nothing else may be called
  // before it has succeeded.
  bool open();

  void give();
  // Sleeps, without a time limit, until a wake-up is given, and takes it.
  void sleep();
  // Takes a wake-up that is waiting, without sleeping; false when there is none.
  bool try_take();

 private:
  // A descriptor or a handle, by platform; -1 until opened.
  std::intptr_t handle_ = -1;
};

}  // namespace bare::signals
