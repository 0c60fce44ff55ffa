#include "launcher/runtime.h"

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>

#include "launcher/line_logger.h"
#include "launcher/platform.h"

namespace bare {

namespace {

Runtime* started = nullptr;

}  // namespace

struct Runtime::Worker {
  Worker() {
    // A loop makes what it waits with for its first timer or socket: on Linux its epoll and
    // wake-up descriptors, on Windows its timer thread. Made here, at start: a loop that finds
    // the system short of them later, when its first connection comes, could never be made,
    // and that connection could not be served.
    asio::steady_timer makes_the_loop_complete(*context);
  }

  // A hint of 1: each loop is run by one thread only, which spares it some locking.
  std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*context);
  // On a cache line of its own: the accept loop reads every worker's count, and each worker
  // writes its own.
  alignas(64) std::atomic<long> connections{0};
};

std::optional<console::StepError> Runtime::start() {
  if (started != nullptr) return std::nullopt;
  // Never released: the workers run until the process ends.
  auto* runtime = new Runtime;
  const unsigned threads = platform::cpu_count();
  try {
    for (unsigned i = 0; i < threads; ++i) runtime->workers_.push_back(std::make_unique<Worker>());
  } catch (...) {
    return console::StepError{"event loop", console::system_error_of(std::current_exception())};
  }
  try {
    for (auto& worker : runtime->workers_) {
      // Never joined: the process ends with its threads still running. A worker whose loop a
      // throwing handler ended would leave its connections without service for good.
      std::thread([context = worker->context.get()] {
        try {
          context->run();
        } catch (...) {
          fatal_if_thrown(std::current_exception());
        }
      }).detach();
    }
  } catch (...) {
    return console::StepError{"thread", console::system_error_of(std::current_exception())};
  }
  started = runtime;
  return std::nullopt;
}

Runtime& Runtime::get() { return *started; }

asio::io_context& Runtime::context(std::size_t i) { return *workers_[i]->context; }

std::size_t Runtime::least_loaded() {
  const std::size_t n = workers_.size();
  const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed) % n;
  std::size_t best = first;
  long fewest = workers_[first]->connections.load(std::memory_order_relaxed);
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t i = (first + k) % n;
    const long count = workers_[i]->connections.load(std::memory_order_relaxed);
    if (count < fewest) {
      fewest = count;
      best = i;
    }
  }
  return best;
}

void Runtime::connection_opened(std::size_t worker) {
  workers_[worker]->connections.fetch_add(1, std::memory_order_relaxed);
}

void Runtime::connection_closed(std::size_t worker) {
  workers_[worker]->connections.fetch_sub(1, std::memory_order_relaxed);
}

void CompletionChannel::send() {
  std::unique_lock lock(mutex_);
  sent_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return taken_; });
}

void CompletionChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return sent_; });
  taken_ = true;
  changed_.notify_all();
}

}  // namespace bare
