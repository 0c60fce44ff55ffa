// A raw client for the body and reuse suites, which must also tell how the server ends a
// connection: closed at once, or its sending side shut first and the socket closed a little
// later (the half-close wait).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "e2e_support.h"

namespace bare_e2e {

class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  void shutdown_send();
  // One complete answer, by its "Content-Length" (no body for `head_request`).
  std::optional<std::string> read_answer(bool head_request = false);
  // Nothing arrives and the connection is not ended within `quiet`.
  ::testing::AssertionResult quiet_for(Clock::duration quiet);

  enum class Ending { kAtOnce, kHalfClose, kNotEnded, kBytesCame };
  // Waits for the end of the server's stream; then keeps sending single bytes until the
  // server's socket refuses them. A socket closed at once refuses them at once; one in the
  // half-close wait takes them for about half a second.
  Ending ending();

 private:
  bool fill(Clock::time_point deadline);

  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;
};

const char* ending_name(Peer::Ending e);

// `answer` with a "Connection" line added after its other fields.
std::string with_connection(std::string answer, std::string_view value);

}  // namespace bare_e2e
