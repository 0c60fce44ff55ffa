#pragma once

#include <cstdint>

#include "launcher/signals/signal_relay.h"

namespace bare::signals {

// Console control events as the system passes them to the console control handler.
inline constexpr std::uint32_t kCtrlC = 0;
inline constexpr std::uint32_t kCtrlBreak = 1;

// What a handler does with an event or a system signal once the relay has answered.
enum class Verdict {
  handled,         // raised: the dispatcher delivers it, and the process goes on
  end_process,     // nobody can take it: end the process at once with status 2, writing nothing
  system_default,  // not ours: the system's default handling, which ends the process
};

// The exit status of a process ended because nobody has subscribed to the interrupt signal.
inline constexpr int kInterruptedStatus = 2;

// Ctrl+C and Ctrl+Break both become the interrupt signal; every other event (the window
// closed, log-off, system shutdown) is left to the system.
Verdict console_event_verdict(std::uint32_t event, SignalRelay& relay);

// The port's counterpart: SIGINT is the terminal's Ctrl+C and becomes the interrupt signal;
// SIGTERM becomes the terminate signal and, unwanted, keeps its default action. Any other
// signal is left to the system.
Verdict system_signal_verdict(int signal, SignalRelay& relay);

}  // namespace bare::signals
