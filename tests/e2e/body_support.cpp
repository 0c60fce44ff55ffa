/*
 * Drives one raw TCP connection to the server on the loopback address. `send` and `fill` both wait
 * with `poll` against a deadline and then make a non-blocking call; `fill` appends whatever
 * arrives to `buf_` and sets `ended_` once the stream is over. `read_answer` cuts complete answers
 * off the front of `buf_`, so bytes beyond one answer wait there for the next call. `quiet_for`
 * and `ending` read through `fill` as well and so see the same buffer. `ending` then sorts the
 * close by how long the server's socket keeps accepting bytes.
 */
#include "body_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace bare_e2e {
namespace {

// A deadline already past gives 0, so `poll` returns at once rather than being handed a negative
// timeout, which it would take as waiting forever.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

Peer::Peer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the test is marked failed but goes on; `fd_` is left at -1, so `connected()`
  // reports the failure to the caller.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << kPort;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  // Turns off Nagle's delay, so each small send goes out at once instead of being held to join
  // later bytes, which the timing checks depend on.
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Peer::~Peer() {
  if (fd_ < 0) return;
  // A linger time of zero makes `close` abort the connection with a reset instead of ending it
  // with a FIN.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
}

bool Peer::send(std::string_view bytes) {
  const auto deadline = Clock::now() + kIoTimeout;
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    // A timeout or a `poll` error fails the whole send; a partial send loops, and only the bytes
    // not yet taken remain in `bytes`.
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // An interrupted or refused attempt polls again under the same deadline, so retries cannot
      // stretch past `kIoTimeout`.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Peer::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

bool Peer::fill(Clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
  char chunk[16384];
  // `recv` returning 0 is the server's FIN; `fill` returns true whenever `poll` saw activity, even
  // if no bytes were added.
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) {
    buf_.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    ended_ = true;  // a reset ends the stream as well as a FIN does
  }
  return true;
}

std::optional<std::string> Peer::read_answer(bool head_request) {
  const auto deadline = Clock::now() + kIoTimeout;
  for (;;) {
    // The header block ends at the first blank line; a lowercased copy lets the field name match
    // in any case. For example, with the blank line at offset 80 and "Content-Length: 9", `whole`
    // is 84 + 9 = 93, and the answer is cut once `buf_` holds 93 bytes.
    const std::size_t blank = buf_.find("\r\n\r\n");
    if (blank != std::string::npos) {
      std::size_t whole = blank + 4;
      std::string lower = buf_.substr(0, whole);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      bool known = head_request;
      if (const auto at = lower.find("\r\ncontent-length: "); at != std::string::npos && !head_request) {
        std::size_t length = 0;
        // 18 is the length of "\r\ncontent-length: ", so parsing starts at the first digit.
        std::from_chars(lower.data() + at + 18, lower.data() + lower.size(), length);
        whole += length;
        known = true;
      }
      // An answer without a length runs to the end of the stream.
      if (!known && ended_) whole = buf_.size();
      // With a length known but not all bytes in, or with neither a length nor an end of stream,
      // the loop reads more.
      if ((known || ended_) && buf_.size() >= whole) {
        std::string answer = buf_.substr(0, whole);
        buf_.erase(0, whole);
        return answer;
      }
    }
    // No complete answer by the deadline, or a stream that ended short of one, records a failure
    // and yields nothing.
    if (ended_ || !fill(deadline)) {
      ADD_FAILURE() << "no complete answer; got " << printable(buf_);
      return std::nullopt;
    }
  }
}

::testing::AssertionResult Peer::quiet_for(Clock::duration quiet) {
  const auto deadline = Clock::now() + quiet;
  while (buf_.empty() && !ended_ && Clock::now() < deadline) fill(deadline);
  if (!buf_.empty()) return ::testing::AssertionFailure() << "bytes came: " << printable(buf_);
  if (ended_) return ::testing::AssertionFailure() << "the server ended the connection";
  return ::testing::AssertionSuccess();
}

Peer::Ending Peer::ending() {
  const auto deadline = Clock::now() + kIoTimeout;
  while (buf_.empty() && !ended_) {
    if (!fill(deadline)) return Ending::kNotEnded;
  }
  if (!buf_.empty()) return Ending::kBytesCame;
  // Once the stream has ended, each one-byte probe is refused only after the server's socket is
  // fully closed. A refusal after about 20 ms counts as at once; one after about 500 ms counts as
  // the half-close wait; the probing gives up after 3 s.
  const auto ended_at = Clock::now();
  while (Clock::now() - ended_at < 3s) {
    if (::send(fd_, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
    std::this_thread::sleep_for(10ms);
  }
  // The wait is 500 ms; anything well short of it is no wait at all.
  return Clock::now() - ended_at < 250ms ? Ending::kAtOnce : Ending::kHalfClose;
}

// Readable names, so a failed comparison of endings prints words instead of enum values.
const char* ending_name(Peer::Ending e) {
  switch (e) {
    case Peer::Ending::kAtOnce:
      return "closed at once";
    case Peer::Ending::kHalfClose:
      return "half-close wait";
    case Peer::Ending::kNotEnded:
      return "not ended";
    case Peer::Ending::kBytesCame:
      return "more bytes came";
  }
  return "?";
}

std::string with_connection(std::string answer, std::string_view value) {
  // Inserting before the blank line puts the new field after the last one, e.g. "Date: x\r\n\r\n"
  // becomes "Date: x\r\nConnection: close\r\n\r\n".
  const std::size_t blank = answer.find("\r\n\r\n");
  answer.insert(blank, "\r\nConnection: " + std::string(value));
  return answer;
}

}  // namespace bare_e2e
