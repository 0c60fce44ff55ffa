#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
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

// A system call that reported failure without supplying an error code.
struct InvalidArgument {};

using InnerFailure = std::variant<StepError, SystemError, ClosedSocket>;

// A failed operation on a network socket.
struct NetworkError {
  std::string_view operation;  // "listen", "accept" or "close"
  std::string_view network;    // "tcp"
  std::string source;          // the local address's text, or empty
  std::string address;         // the text of the address operated on, or empty
  InnerFailure inner;
};

// The failure of a write to a standard file.
using WriteFailure = std::variant<SystemError, InvalidArgument>;

// The failure for an error code that a system call reported; a code of 0 means that it
// reported none.
WriteFailure system_failure(std::uint32_t code);

// The system's own text for an error code; "winapi error #" and the code when it has none.
std::string message_text(std::uint32_t code);

std::string text(const SystemError& e);
std::string text(const StepError& e);
std::string text(const ClosedSocket& e);
std::string text(const InvalidArgument& e);
std::string text(const InnerFailure& e);
std::string text(const NetworkError& e);
std::string text(const WriteFailure& e);

// The failure of a system step, from the error code the socket layer reported.
StepError step_error(std::string_view step, const asio::error_code& ec);

// The system error that an exception from a library stands for: a system error's own code
// (the C++ library reports a thread that the system would not start with the portable error
// number, which is the system's code where the system numbers its errors the same way);
// anything else thrown is a shortage, such as a failed allocation, worded as the system's own
// "out of memory".
SystemError system_error_of(const std::exception_ptr& thrown);

// The system's code for a portable error number, where the system numbers its errors so.
std::optional<std::uint32_t> system_code_of_errno(int number);

// A TCP address as the text forms see it.
struct TcpAddress {
  std::size_t ip_size = 0;  // 0 (no IP address), 4 or 16
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
  std::string zone;  // the interface's name or index; empty when the address has no scope
};

// "host:port", or "[host]:port" when the host part holds a ":" or a "%". An IPv4 address that
// arrived in IPv6 form prints as IPv4; other IPv6 addresses print in the form of RFC 5952,
// section 4.
std::string tcp_address_text(const TcpAddress& address);
std::string tcp_address_text(const asio::ip::tcp::endpoint& endpoint);

// The name of the network interface with `index`, or the index in decimal when none has it.
std::string zone_text(std::uint32_t index);

// Message table texts end in line breaks of their own; the lines of this program add theirs.
std::u16string_view trim_line_ends(std::u16string_view units);
std::string_view trim_line_ends(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace bare::console
