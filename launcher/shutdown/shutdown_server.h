#pragma once

#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>

#include "launcher/console/failure.h"
#include "launcher/http/server.h"
#include "launcher/line_logger.h"

namespace bare::shutdown {

// Opens the listening socket, serves on it with every connection tracked, and turns the
// interrupt and terminate signals into an orderly shutdown: no further connection is accepted,
// keep-alive ends, idle connections are closed at once, and the others are given up to the
// time-out to finish.
class ShutdownServer {
 public:
  ShutdownServer(http::HttpServer& server, std::chrono::seconds timeout, LineLogger& logger);

  // Returns at once with the failure when the socket cannot be opened. Otherwise returns once the
  // shutdown is over: no connection is left, or the time-out has expired (the connections still
  // open are then being closed). No error when serving ended for the shutdown, else the accept
  // failure that ended it.
  asio::awaitable<std::optional<console::NetworkError>> run();

 private:
  http::HttpServer& server_;
  std::chrono::seconds timeout_;
  LineLogger& logger_;
};

}  // namespace bare::shutdown
