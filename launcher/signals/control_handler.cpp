/*
 * Turns console control events and system signals into verdicts by raising the matching relay
 * signal; when the relay takes it, the handler reports it handled, and otherwise the process ends
 * or gets the default action.
 */
#include "launcher/signals/control_handler.h"

#include <csignal>

namespace bare::signals {

Verdict console_event_verdict(std::uint32_t event, SignalRelay& relay) {
  if (event != kCtrlC && event != kCtrlBreak) return Verdict::system_default;
  // A false raise means the relay is out of use or nobody has subscribed to the interrupt.
  return relay.raise(kInterrupt) ? Verdict::handled : Verdict::end_process;
}

Verdict system_signal_verdict(int signal, SignalRelay& relay) {
  switch (signal) {
    case SIGINT:
      return relay.raise(kInterrupt) ? Verdict::handled : Verdict::end_process;
    case SIGTERM:
      return relay.raise(kTerminate) ? Verdict::handled : Verdict::system_default;
    default:
      return Verdict::system_default;
  }
}

}  // namespace bare::signals
