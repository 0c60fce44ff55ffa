#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "launcher/signals/signal.h"

namespace bare::signals {

// A queue of signal values with room for one. The signal dispatcher puts into it without ever
// waiting, so that a slow reader cannot hold up delivery to others; one task reads from it.
class SignalQueue {
 public:
  // The reader's completion runs on `executor`.
  explicit SignalQueue(const asio::any_io_executor& executor);
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Never waits: false, and the value is dropped, when the queue already holds one.
  bool try_put(Signal signal);

  // Waits for the next value.
  asio::awaitable<Signal> receive();

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, Signal)> channel_;
};

}  // namespace bare::signals
