#include "launcher/shutdown/shutdown_server.h"

#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "launcher/shutdown/connection_tracker.h"
#include "launcher/signals/signal_queue.h"
#include "launcher/signals/signal_relay.h"

namespace bare::shutdown {
namespace {

// What serving shares between the service task and the interrupt watch, both on the listening
// socket's worker, so that the flags and the timer need no lock. The tracker is the workers'
// too, through its own atomics.
struct Serving {
  Serving(http::Listener opened, const asio::any_io_executor& executor)
      : listening(std::move(opened)), tracker(runtime_host()), queue(executor), timer(executor) {}

  http::Listening listening;
  ConnectionTracker tracker;
  signals::SignalQueue queue;
  // Set once, by the interrupt watch, before it closes the socket; the service task looks at it
  // only after the accept loop has ended, on the same worker, so one flag tells both that a
  // shutdown began and whether the accept loop ended for it.
  bool interrupted = false;
  asio::steady_timer timer;  // the shutdown time-out
  bool done = false;         // no tracked connection is left
};

asio::awaitable<void> watch_interrupts(Serving& serving, http::HttpServer& server, LineLogger& logger) {
  for (;;) {
    co_await serving.queue.receive();
    if (serving.interrupted) {
      logger.report("already shutting down");
      continue;
    }
    // In this order: the line is out before the accept loop can end, the service task finds the
    // shutdown recognised when it ends, and every answer of the drain is written with keep-alive
    // off.
    logger.report("shutdown initiated");
    serving.interrupted = true;
    server.keep_alive.store(false, std::memory_order_release);
    if (!serving.listening.socket.is_open()) {
      // The accept loop, ended by a failure of its own, has closed it already.
      logger.report("[ERROR] " +
                    console::text(console::NetworkError{"close", "tcp", "", serving.listening.local, console::ClosedSocket{}}));
      continue;
    }
    serving.listening.close();
  }
}

asio::awaitable<void> drain(Serving& serving, std::chrono::seconds timeout) {
  // Told on whichever worker closed the last connection; the news goes to the service task.
  Serving* s = &serving;
  serving.tracker.drain([s, executor = serving.timer.get_executor()] {
    asio::post(executor, [s] {
      s->done = true;
      s->timer.cancel();
    });
  });
  serving.timer.expires_after(timeout);
  if (!serving.done) {
    asio::error_code ec;
    co_await serving.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The kill does not wait for its closes: the process ends with whatever is still open.
  if (!serving.done) serving.tracker.kill();
}

}  // namespace

ShutdownServer::ShutdownServer(http::HttpServer& server, std::chrono::seconds timeout, LineLogger& logger)
    : server_(server), timeout_(timeout), logger_(logger) {}

asio::awaitable<std::optional<console::NetworkError>> ShutdownServer::run() {
  auto executor = co_await asio::this_coro::executor;
  auto& context = static_cast<asio::io_context&>(executor.context());
  auto opened = http::open_listener(context, server_.address);
  if (auto* failure = std::get_if<console::NetworkError>(&opened)) co_return std::move(*failure);

  // Never released: the subscription and the interrupt watch last as long as the process, and
  // connections still report after the kill.
  auto* serving = new Serving(std::move(std::get<http::Listener>(opened)), executor);
  server_.state_hook.store(&serving->tracker, std::memory_order_release);
  signals::signal_relay().subscribe(serving->queue, {signals::kInterrupt, signals::kTerminate});
  // Gone, it would leave Ctrl+C without effect for good.
  asio::co_spawn(executor, watch_interrupts(*serving, server_, logger_), fatal_if_thrown);
  // Awaited as a statement of its own: the compiler mishandles an awaited condition.
  const console::NetworkError ended = co_await http::accept_loop(server_, serving->listening);
  // One look decides: after the shutdown closed the socket, its failure is no failure.
  const bool stopping = serving->interrupted;
  co_await drain(*serving, timeout_);
  if (stopping) co_return std::nullopt;
  co_return ended;
}

}  // namespace bare::shutdown
