#include "launcher/http/server.h"

namespace bare::http {

// Every shutdown closes connections itself, and so do answers that end their connection; each
// such connection waits out its last minute on the port. Without this option a restart within
// that minute finds the port in use. Here the option never lets a second listener bind to a
// port on which one listens.
void allow_bind_beside_ending_connections(Listener& listener) {
  asio::error_code ignored;
  listener.set_option(asio::socket_base::reuse_address(true), ignored);
}

}  // namespace bare::http
