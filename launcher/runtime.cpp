#include "launcher/runtime.h"

#include <thread>

#include <asio/executor_work_guard.hpp>

#include "launcher/platform.h"

namespace bare {

struct Runtime::Worker {
  // A hint of 1: each loop is run by one thread only, which spares it some locking.
  std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*context);
  // On a cache line of its own: the accept loop reads every worker's count, and each worker
  // writes its own.
  alignas(64) std::atomic<long> connections{0};
};

Runtime::Runtime(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) {
    // Never joined: the process ends with its threads still running.
    std::thread([context = worker->context.get()] { context->run(); }).detach();
  }
}

Runtime& Runtime::start() {
  static Runtime* runtime = new Runtime(platform::cpu_count());
  return *runtime;
}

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
