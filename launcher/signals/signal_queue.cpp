#include "launcher/signals/signal_queue.h"

#include <asio/use_awaitable.hpp>

namespace bare::signals {

SignalQueue::SignalQueue(const asio::any_io_executor& executor) : channel_(executor, 1) {}

bool SignalQueue::try_put(Signal signal) { return channel_.try_send(asio::error_code{}, signal); }

asio::awaitable<Signal> SignalQueue::receive() {
  // The queue is never closed, so the receive ends with an error only when the reading task
  // itself is cancelled; that surfaces as the usual exception of a cancelled task.
  co_return co_await channel_.async_receive(asio::use_awaitable);
}

}  // namespace bare::signals
