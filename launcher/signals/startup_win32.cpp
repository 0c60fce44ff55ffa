// Installed at process start, ahead of every other initialiser of the program, so that an
// interrupt at any moment of the start-up meets the handler.
#include <windows.h>
#include <timeapi.h>

#include "launcher/platform.h"
#include "launcher/signals/control_handler.h"
#include "launcher/signals/signal_relay.h"

namespace bare::signals {
namespace {

// The system calls this on a thread of its own, possibly on two at once.
BOOL WINAPI on_console_event(DWORD event) {
  switch (console_event_verdict(event, signal_relay())) {
    case Verdict::handled:
      return TRUE;
    case Verdict::end_process:
      platform::end_process(kInterruptedStatus);
    case Verdict::system_default:
      break;
  }
  return FALSE;
}

struct Installation {
  Installation() {
    // No message box and no error report may ever stop an unattended service: the first call
    // only reads the inherited mode, the second adds to it. Refusals are of no consequence.
    const UINT inherited = ::SetErrorMode(SEM_NOGPFAULTERRORBOX);
    ::SetErrorMode(inherited | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    // Finer timer resolution for the whole life of the process; never withdrawn.
    ::timeBeginPeriod(1);

    signal_relay().activate();
    signal_relay().start_dispatcher();
  }
};

// 101 is the first priority open to programs: this runs before any other static initialiser.
__attribute__((init_priority(101))) Installation installation;

}  // namespace
}  // namespace bare::signals
