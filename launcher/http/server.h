#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "launcher/console/failure.h"
#include "launcher/http/message.h"
#include "launcher/http/response.h"

namespace bare::http {

class Connection;

// The states a connection goes through, with their numbers.
enum class ConnState : std::uint8_t { kNew = 0, kActive = 1, kIdle = 2, kTakenOver = 3, kClosed = 4 };

// What connection tracking keeps in each connection, so that recording a report costs a list
// link and a flag: no allocation, and nothing shared with other workers. Touched only on the
// connection's own worker.
struct Tracked {
  Tracked* prev = nullptr;
  Tracked* next = nullptr;
  bool idle = false;
};

// Told of every change of a connection's state, on the task that makes the change; that task
// goes on only when the call has returned.
class ConnStateHook {
 public:
  virtual ~ConnStateHook() = default;
  virtual void on_state(Connection& connection, ConnState state) = 0;
  // Called on the connection's own worker before anything else runs there for it, after the
  // report new made on the accept loop: what the hook keeps per worker takes the connection in
  // there, without a lock.
  virtual void on_placed(Connection& connection, std::size_t worker) = 0;
};

// What answers the requests that the layer does not answer itself.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual void serve(Response& response, const Request& request) = 0;
};

// The HTTP/1.x server layer's configuration and shared switches.
struct HttpServer {
  std::string address;
  RequestHandler* handler = nullptr;
  // Empty until connection tracking fills it; read afresh at every state change.
  std::atomic<ConnStateHook*> state_hook{nullptr};
  // On at start; once off, every answer is the last on its connection.
  std::atomic<bool> keep_alive{true};

  void report(Connection& connection, ConnState state) {
    if (ConnStateHook* hook = state_hook.load(std::memory_order_acquire)) hook->on_state(connection, state);
  }
  void place(Connection& connection, std::size_t worker) {
    if (ConnStateHook* hook = state_hook.load(std::memory_order_acquire)) hook->on_placed(connection, worker);
  }
};

// The most that is taken from a connection while one request head is read.
inline constexpr std::int64_t kHeadAllowance = 1'048'576 + 4'096;
inline constexpr std::size_t kReadBufferSize = 4096;

using Listener = asio::ip::tcp::acceptor;
// A connection's socket is bound to one worker's event loop for its whole life.
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// Whether the listening socket is one IPv6 socket that takes IPv4 connections too.
enum class ListenFamily : std::uint8_t { kDualStackIpv6, kIpv4 };
// IPv6 with IPv4-mapped addresses when the system has them, or when it has no IPv4 at all.
ListenFamily choose_listen_family(bool ipv4_possible, bool ipv4_mapped_possible);

// Opens the listening socket for an address text ":port" (every local address).
std::variant<Listener, console::NetworkError> open_listener(asio::io_context& context, std::string_view address);
// Lets the listening socket bind while connections of an earlier run on its port are still
// ending, where the system allows that without letting a second listener share the port.
void allow_bind_beside_ending_connections(Listener& listener);

// The listening socket, and the accept loop's pause after a failure that may pass. Closing it
// ends both: a shutdown never waits for a pause to run out.
struct Listening {
  explicit Listening(Listener opened) : socket(std::move(opened)), pause(socket.get_executor()) {
    asio::error_code ignored;
    local = console::tcp_address_text(socket.local_endpoint(ignored));
  }

  void close() {
    asio::error_code ignored;
    socket.close(ignored);
    pause.cancel();
  }

  Listener socket;
  asio::steady_timer pause;
  // The socket's own address, taken while it is open: the failures of accepting on it, and of
  // closing it, name it.
  std::string local;
};

// Accepts connections and gives each a task of its own, until an accept fails for good, the
// listening socket is closed, or something thrown ends the loop. The listening socket is closed
// when it returns the failure that ended it. On its socket's worker.
asio::awaitable<console::NetworkError> accept_loop(HttpServer& server, Listening& listening);

// How an accept failure is dealt with, by the system's error code.
enum class AcceptFailureKind : std::uint8_t {
  kSkip,     // concerns only the connection being accepted: accept the next one at once
  kPassing,  // the system ran short of something: retry after a pause
  kFatal,    // ends the accept loop
};
AcceptFailureKind classify_accept_failure(const asio::error_code& ec);
// The name of the system step that accepts a connection.
std::string_view accept_step_name();

}  // namespace bare::http
