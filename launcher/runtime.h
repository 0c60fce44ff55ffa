#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>

#include "launcher/console/failure.h"

namespace bare {

// The worker threads that run every task: one per CPU the process may run on, each with an
// event loop of its own. A connection stays on the worker it was given, so its task never
// needs a lock for its own state.
class Runtime {
 public:
  // Makes every worker's event loop, with all that it needs of the system, and starts the
  // workers: once, before anything is served. Returns the failure when the system refuses a
  // worker what it needs; the process cannot serve then.
  static std::optional<console::StepError> start();
  // The runtime that start() made.
  static Runtime& get();

  asio::io_context& context(std::size_t i);
  std::size_t size() const { return workers_.size(); }

  // The worker for the next accepted connection: the one that holds the fewest. A worker slowed
  // by other work (the accept loop runs on one of them) keeps its connections longer, and so
  // is given fewer new ones; ties go round in turn.
  std::size_t least_loaded();
  void connection_opened(std::size_t worker);
  void connection_closed(std::size_t worker);

 private:
  Runtime() = default;

  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

// An unbuffered channel of empty values: send completes only once the receiver has taken it.
class CompletionChannel {
 public:
  void send();
  void receive();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_ = false;
  bool taken_ = false;
};

}  // namespace bare
