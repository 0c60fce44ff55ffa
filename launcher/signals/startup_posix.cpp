// The process's first steps, ahead of every other initialiser of the program: the handlers are
// installed, so that an interrupt at any moment of the start-up meets them, and the descriptor
// limit is raised.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/platform.h"
#include "launcher/signals/control_handler.h"
#include "launcher/signals/signal_relay.h"

namespace bare::signals {
namespace {

// Lifts the limit on open descriptors to the hard limit: every connection takes one.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Runs on whichever thread the signal lands on; every step is async-signal-safe.
void on_signal(int signal) {
  const int saved = errno;
  switch (system_signal_verdict(signal, signal_relay())) {
    case Verdict::handled:
      break;
    case Verdict::end_process:
      platform::end_process(kInterruptedStatus);
    case Verdict::system_default: {
      // The signal stays blocked until this handler returns, and then takes its default
      // action on this thread.
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      ::sigemptyset(&fallback.sa_mask);
      ::sigaction(signal, &fallback, nullptr);
      ::raise(signal);
      break;
    }
  }
  errno = saved;
}

struct Installation {
  Installation() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    // Other threads' system calls go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // SIGHUP keeps its default action, as a closed console window ends the process.
    // A line written to an output whose reader has gone is lost, as any failed write of a line
    // is: it must not end the process, which then would neither shut down in order nor end
    // with its own status.
    ::signal(SIGPIPE, SIG_IGN);

    // Before anything is opened, so that all that the start-up opens (the relay's wake-up, the
    // zone file read in main) finds room, also when the parent left the table full up to its
    // soft limit.
    raise_open_file_limit();

    signal_relay().activate();
    signal_relay().start_dispatcher();
  }
};

// 101 is the first priority open to programs: this runs before any other static initialiser.
__attribute__((init_priority(101))) Installation installation;

}  // namespace
}  // namespace bare::signals
