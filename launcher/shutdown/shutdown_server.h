#pragma once

#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>

#include "launcher/console/failure.h"
#include "launcher/http/server.h"
#include "launcher/line_logger.h"

namespace bare::shutdown {

// Opens the listening socket and serves on it. Connection tracking and the orderly shutdown
// on an interrupt come here; until then, serving ends only when an accept fails for good.
class ShutdownServer {
 public:
  ShutdownServer(http::HttpServer& server, std::chrono::seconds timeout, LineLogger& logger);

  // Returns at once with the failure when the socket cannot be opened; otherwise when serving
  // has ended, with the failure that ended it or none.
  asio::awaitable<std::optional<console::NetworkError>> run();

 private:
  http::HttpServer& server_;
  std::chrono::seconds timeout_;
  LineLogger& logger_;
};

}  // namespace bare::shutdown
