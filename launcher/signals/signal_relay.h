#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "launcher/signals/signal.h"
#include "launcher/signals/signal_queue.h"
#include "launcher/signals/wakeup.h"

namespace bare::signals {

// Holds raised signals and hands them to the queues subscribed to them. Raising is safe from a
// console control handler or a signal handler: it only reads and changes atomics and gives the
// dispatcher's wake-up, so it never blocks, allocates or takes a lock. Delivery happens on the
// signal dispatcher, which sleeps while nothing is pending.
class SignalRelay {
 public:
  // Signal numbers from 0 up to, not including, this one can be raised and subscribed to.
  static constexpr SignalNumber kNumbers = 64;

  constexpr SignalRelay() = default;
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Puts the relay in use; it makes no number wanted. If the system gives no wake-up, the relay
  // stays out of use, and every raise answers that nobody can take the signal. Nothing but
  // `raise` may be called before it.
  void activate();

  // Starts the signal dispatcher on a thread of its own, which runs until the process ends.
  // Only after `activate`, and once. When the system will not start the thread, what it threw
  // is kept for `dispatcher_failure`: this runs before anything may be written.
  void start_dispatcher();
  // What the system threw when it would not start the dispatcher's thread; null when it started,
  // or when the relay is not in use.
  std::exception_ptr dispatcher_failure() const;

  // True when the signal will be delivered (or merges with the same signal still pending);
  // false when the relay is not in use or no subscription names `number`.
  bool raise(SignalNumber number);

  // Subscribes `queue`, which must live as long as the process, to each number in the order
  // given. A number that the queue is already subscribed to is skipped. There is no way back:
  // a number once wanted stays wanted.
  void subscribe(SignalQueue& queue, std::initializer_list<SignalNumber> numbers);

  // How many subscriptions name `number`.
  std::size_t subscriptions(SignalNumber number);

  // One round of the dispatcher without its sleep: takes the whole pending set at once and
  // delivers its signals in ascending order of number; false when nothing was pending.
  bool deliver_pending();

  // The dispatcher: delivers, and sleeps on the wake-up while nothing is pending. Never returns.
  [[noreturn]] void run_dispatcher();

 private:
  struct Entry {
    SignalQueue* queue;
    std::uint64_t numbers;  // one bit per signal number
  };

  void deliver(SignalNumber number);

  std::atomic<bool> in_use_{false};
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> wanted_{0};
  Wakeup wakeup_;

  // The subscription table, made by `activate`: its lock cannot be built at compile time on
  // every target, and the relay must be, so that a handler can reach it from process start.
  struct Table {
    std::mutex mutex;  // guards entries and counts
    std::vector<Entry> entries;
    std::array<std::size_t, kNumbers> counts{};
    std::exception_ptr dispatcher_failure;  // written once, before main
  };
  std::unique_ptr<Table> table_;
};

// The process's relay. It needs no construction at run time, so a handler may reach it at any
// moment from process start on.
SignalRelay& signal_relay();

}  // namespace bare::signals
