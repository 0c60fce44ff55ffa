#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "launcher/http/connection.h"
#include "launcher/http/server.h"
#include "launcher/line_logger.h"
#include "launcher/runtime.h"

namespace bare::http {
namespace {

using namespace std::chrono_literals;

// Waiting connections taken one after another before the loop lets the other tasks of its
// worker run: its connections, and the interrupt watch, which must not wait for a flood of
// new connections to end.
constexpr int kAcceptsBeforeYield = 64;

std::string duration_text(std::chrono::milliseconds d) {
  if (d >= 1s && d % 1s == 0ms) return std::to_string(d / 1s) + "s";
  return std::to_string(d.count()) + "ms";
}

// The loop itself; it returns when an accept fails for good or finds the socket closed.
asio::awaitable<console::NetworkError> accept_connections(HttpServer& server, Listening& listening) {
  const std::string& local = listening.local;
  Runtime& runtime = Runtime::get();
  Listener& listener = listening.socket;
  const auto executor = co_await asio::this_coro::executor;
  asio::error_code ec;
  std::chrono::milliseconds delay = 0ms;
  int taken_at_once = 0;
  // Connections that are already waiting are taken at once, one after another; the loop waits
  // only when none is left.
  listener.non_blocking(true, ec);
  for (;;) {
    ec.clear();
    const std::size_t worker = runtime.least_loaded();
    Socket socket(runtime.context(worker));
    listener.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      taken_at_once = 0;
      socket = co_await listener.async_accept(runtime.context(worker), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !listener.is_open()) {
        co_return console::NetworkError{"accept", "tcp", "", local, console::ClosedSocket{}};
      }
      switch (classify_accept_failure(ec)) {
        case AcceptFailureKind::kSkip:
          continue;
        case AcceptFailureKind::kPassing: {
          delay = delay == 0ms ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
          const console::NetworkError failure{"accept", "tcp", "", local,
                                              console::step_error(accept_step_name(), ec)};
          line_logger().report("http: Accept error: " + console::text(failure) + "; retrying in " +
                               duration_text(delay));
          // Closing the listening socket cuts the pause short.
          listening.pause.expires_after(delay);
          co_await listening.pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          continue;
        }
        case AcceptFailureKind::kFatal:
          co_return console::NetworkError{"accept", "tcp", "", local, console::step_error(accept_step_name(), ec)};
      }
    }
    delay = 0ms;
    Connection::start(server, std::move(socket), worker);
    if (++taken_at_once == kAcceptsBeforeYield) {
      taken_at_once = 0;
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
}

}  // namespace

asio::awaitable<console::NetworkError> accept_loop(HttpServer& server, Listening& listening) {
  std::optional<console::NetworkError> ended;
  try {
    ended = co_await accept_connections(server, listening);
  } catch (...) {
    // Whatever was thrown (a failed allocation, most likely) ends serving as a failed accept
    // does: a service left without its accept loop would never take a connection again, nor
    // ever end its shutdown.
    ended = console::NetworkError{"accept", "tcp", "", listening.local,
                                  console::system_error_of(std::current_exception())};
  }
  listening.close();
  co_return std::move(*ended);
}

}  // namespace bare::http
