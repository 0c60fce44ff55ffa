#include <windows.h>

#include "launcher/signals/wakeup.h"

namespace bare::signals {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// An automatically resetting event: setting it twice before a wait counts once, and the wait
// that ends on it resets it.
bool Wakeup::open() {
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return false;
  handle_ = reinterpret_cast<std::intptr_t>(event);
  return true;
}

void Wakeup::give() { ::SetEvent(as_handle(handle_)); }

void Wakeup::sleep() { ::WaitForSingleObject(as_handle(handle_), INFINITE); }

bool Wakeup::try_take() { return ::WaitForSingleObject(as_handle(handle_), 0) == WAIT_OBJECT_0; }

}  // namespace bare::signals
