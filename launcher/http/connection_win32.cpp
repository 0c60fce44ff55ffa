#include <cstring>
#include <memory>

#include "launcher/http/connection.h"

namespace bare::http {
namespace {

// Large enough for a typical head, so that a request whose head fits costs no second read.
constexpr std::size_t kLandingSize = 256;

}  // namespace

Connection::Step Connection::read_now() {
  // A read started on a completion port is tried by the system at once anyway.
  return Step::kWait;
}

Connection::Step Connection::read_again() { return read_now(); }

void Connection::idle() { wait(); }

void Connection::wait() {
  // Completion ports wait for a read, not for readiness: the next request lands in a small
  // area of the connection's own, so that between requests no buffer of the pool is held.
  if (!landing_) landing_ = std::make_unique<char[]>(kLandingSize);
  socket_.async_read_some(asio::buffer(landing_.get(), kLandingSize),
                          [this](const asio::error_code& ec, std::size_t n) {
                            proceed_with([this, ec, n] {
                              take_work();
                              if (!ec) std::memcpy(work_->input, landing_.get(), n);
                              received(n, ec);
                              return answer_at_once();
                            });
                          });
}

}  // namespace bare::http
