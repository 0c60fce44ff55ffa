// What the console control handler and the signal handler decide, for every event they can
// meet, in each state of the relay. Ctrl+Break cannot be delivered under Wine, so this is where
// it is covered.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "launcher/signals/control_handler.h"
#include "launcher/signals/signal_queue.h"
#include "launcher/signals/signal_relay.h"

namespace bare::signals {
namespace {

using namespace std::chrono_literals;

// The states of the relay, as the handler meets them.
enum class State { not_in_use, interrupt_unwanted, only_terminate_wanted, both_wanted };

const char* name(State s) {
  switch (s) {
    case State::not_in_use: return "not in use";
    case State::interrupt_unwanted: return "in use, nothing wanted";
    case State::only_terminate_wanted: return "only the terminate signal wanted";
    case State::both_wanted: return "interrupt and terminate wanted";
  }
  return "?";
}

// A relay in `state`, its queue, and what reached the queue.
struct Fixture {
  explicit Fixture(State state) {
    if (state == State::not_in_use) return;
    relay.activate();
    if (state == State::only_terminate_wanted) relay.subscribe(queue, {kTerminate});
    if (state == State::both_wanted) relay.subscribe(queue, {kInterrupt, kTerminate});
  }

  // The value delivered for whatever was raised, or nullopt when nothing was.
  std::optional<Signal> delivered() {
    if (!relay.deliver_pending()) return std::nullopt;
    auto out = std::make_shared<std::optional<Signal>>();
    asio::co_spawn(context, receive_into(&queue, out), asio::detached);
    context.run_for(10s);  // a bound for a broken queue, not a measurement
    return *out;
  }

  static asio::awaitable<void> receive_into(SignalQueue* q, std::shared_ptr<std::optional<Signal>> out) {
    *out = co_await q->receive();
  }

  asio::io_context context;
  SignalQueue queue{context.get_executor()};
  SignalRelay relay;
};

constexpr std::uint32_t kWindowClosed = 2;
constexpr std::uint32_t kLogOff = 5;
constexpr std::uint32_t kSystemShutdown = 6;

TEST(ConsoleControlHandler, CtrlCAndCtrlBreakBecomeTheInterruptOrEndTheProcess) {
  struct Case {
    std::uint32_t event;
    State state;
    Verdict verdict;
  };
  const Case cases[] = {
      {kCtrlC, State::not_in_use, Verdict::end_process},
      {kCtrlC, State::interrupt_unwanted, Verdict::end_process},
      {kCtrlC, State::only_terminate_wanted, Verdict::end_process},
      {kCtrlC, State::both_wanted, Verdict::handled},
      {kCtrlBreak, State::not_in_use, Verdict::end_process},
      {kCtrlBreak, State::interrupt_unwanted, Verdict::end_process},
      {kCtrlBreak, State::only_terminate_wanted, Verdict::end_process},
      {kCtrlBreak, State::both_wanted, Verdict::handled},
      // The other events go to the system's default handling in every state.
      {kWindowClosed, State::not_in_use, Verdict::system_default},
      {kWindowClosed, State::both_wanted, Verdict::system_default},
      {kLogOff, State::interrupt_unwanted, Verdict::system_default},
      {kLogOff, State::both_wanted, Verdict::system_default},
      {kSystemShutdown, State::both_wanted, Verdict::system_default},
      {3, State::both_wanted, Verdict::system_default},
  };
  for (const auto& c : cases) {
    Fixture f(c.state);
    const std::string where = "event " + std::to_string(c.event) + ", " + name(c.state);
    EXPECT_EQ(console_event_verdict(c.event, f.relay), c.verdict) << where;
    const std::optional<Signal> expected =
        c.verdict == Verdict::handled ? std::optional<Signal>(Signal{kInterrupt}) : std::nullopt;
    EXPECT_EQ(f.delivered(), expected) << where;
  }
}

// Two keystrokes before the dispatcher runs merge; both count as handled.
TEST(ConsoleControlHandler, CtrlBreakWhileCtrlCIsPendingIsMerged) {
  Fixture f(State::both_wanted);
  EXPECT_EQ(console_event_verdict(kCtrlC, f.relay), Verdict::handled);
  EXPECT_EQ(console_event_verdict(kCtrlBreak, f.relay), Verdict::handled);
  EXPECT_EQ(f.delivered(), Signal{kInterrupt});
  EXPECT_FALSE(f.relay.deliver_pending());
}

TEST(SystemSignalHandler, InterruptEndsTheProcessUntilWantedAndTerminateKeepsItsDefault) {
  constexpr int kHangUp = 1;  // the hang-up signal's number on Linux; never given to the handler
  struct Case {
    int signal;
    State state;
    Verdict verdict;
    std::optional<Signal> delivered;
  };
  const Case cases[] = {
      {SIGINT, State::not_in_use, Verdict::end_process, std::nullopt},
      {SIGINT, State::interrupt_unwanted, Verdict::end_process, std::nullopt},
      {SIGINT, State::only_terminate_wanted, Verdict::end_process, std::nullopt},
      {SIGINT, State::both_wanted, Verdict::handled, Signal{kInterrupt}},
      {SIGTERM, State::not_in_use, Verdict::system_default, std::nullopt},
      {SIGTERM, State::interrupt_unwanted, Verdict::system_default, std::nullopt},
      {SIGTERM, State::only_terminate_wanted, Verdict::handled, Signal{kTerminate}},
      {SIGTERM, State::both_wanted, Verdict::handled, Signal{kTerminate}},
      {kHangUp, State::both_wanted, Verdict::system_default, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f(c.state);
    const std::string where = "signal " + std::to_string(c.signal) + ", " + name(c.state);
    EXPECT_EQ(system_signal_verdict(c.signal, f.relay), c.verdict) << where;
    EXPECT_EQ(f.delivered(), c.delivered) << where;
  }
}

}  // namespace
}  // namespace bare::signals
