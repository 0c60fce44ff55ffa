#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <asio/ip/tcp.hpp>

// Failures of socket operations and system calls are values, never exceptions: the operation
// that failed returns one, and its caller decides. Each has a text form for the console.
namespace bare::console {

// An error code that the operating system reported for a failed call.
struct SystemError {
  std::uint32_t code;
};

// A named system step that failed ("socket", "bind", "listen", "accept", ...).
struct StepError {
  std::string_view step;
  SystemError error;
};

// An operation on a socket that has already been closed, or is being closed.
struct ClosedSocket {};

using InnerFailure = std::variant<StepError, SystemError, ClosedSocket>;

// A failed operation on a network socket.
struct NetworkError {
  std::string_view operation;  // "listen", "accept" or "close"
  std::string_view network;    // "tcp"
  std::string source;          // the local address, or empty
  std::string address;         // the address operated on, or empty
  InnerFailure inner;
};

// The system's own text for an error code.
std::string message_text(std::uint32_t code);

std::string text(const SystemError& e);
std::string text(const StepError& e);
std::string text(const InnerFailure& e);
std::string text(const NetworkError& e);

// The failure of a system step, from the error code the socket layer reported.
StepError step_error(std::string_view step, const asio::error_code& ec);

// "host:port"; an IPv4 address that arrived in IPv6 form prints as IPv4, and a host part with a
// ":" or "%" is bracketed.
std::string tcp_address_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace bare::console
