// The text forms of failure values and TCP addresses, and the system's message lookup.
#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "launcher/console/failure.h"

namespace bare::console {
namespace {

// Writes each group high byte first into two bytes of ip; for example 0x7f00 becomes 7f then 00.
// At most eight groups fit the sixteen bytes.
TcpAddress v6(std::initializer_list<unsigned> groups, std::uint16_t port, std::string zone = "") {
  TcpAddress a;
  a.ip_size = 16;
  std::size_t i = 0;
  for (const unsigned g : groups) {
    a.ip[i++] = static_cast<std::uint8_t>(g >> 8);
    a.ip[i++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  a.port = port;
  a.zone = std::move(zone);
  return a;
}

// Fills the first four bytes only; the zone stays empty.
TcpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  TcpAddress out;
  out.ip_size = 4;
  out.ip[0] = a;
  out.ip[1] = b;
  out.ip[2] = c;
  out.ip[3] = d;
  out.port = port;
  return out;
}

TEST(TcpAddressText, FollowsRfc5952AndPrintsMappedAddressesDotted) {
  struct Case {
    TcpAddress address;
    std::string text;
  };
  // The first case has ip_size 0, which prints only the port after a colon.
  const Case cases[] = {
      {TcpAddress{0, {}, 3232, ""}, ":3232"},
      {v4(127, 0, 0, 1, 3232), "127.0.0.1:3232"},
      {v4(0, 0, 0, 0, 3232), "0.0.0.0:3232"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0001}, 51000), "127.0.0.1:51000"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}, 3232), "[::]:3232"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}, 80), "[::1]:80"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 1), "[2001:db8::1]:1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, 1), "[2001:db8::]:1"},
      // A single zero group is not shortened (section 4.2.2).
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, 1), "[2001:db8:0:1:1:1:1:1]:1"},
      // The longest run is shortened; of two equal runs, the first (section 4.2.3).
      {v6({1, 0, 0, 2, 0, 0, 0, 3}, 1), "[1:0:0:2::3]:1"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, 1), "[2001:db8::1:0:0:1]:1"},
      // Lower case, no leading zeros (sections 4.1 and 4.3).
      {v6({0xABCD, 0x00EF, 0x0001, 0x0100, 0x1000, 0xF, 0xFFFF, 0xA}, 1), "[abcd:ef:1:100:1000:f:ffff:a]:1"},
      // An IPv4-compatible address is no IPv4-mapped one: hexadecimal groups, not dotted.
      {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, 1), "[::102:304]:1"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3232, "eth0"), "[fe80::1%eth0]:3232"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3232, "7"), "[fe80::1%7]:3232"},
  };
  // The remaining cases show brackets around every IPv6 form except ::ffff: mapped addresses,
  // which print dotted and bare, and a zone after '%' inside the brackets.
  for (const auto& c : cases) EXPECT_EQ(tcp_address_text(c.address), c.text);
}

TEST(TcpAddressText, EndpointsAsTheSocketLayerReportsThem) {
  using asio::ip::make_address;
  using asio::ip::tcp;
  EXPECT_EQ(tcp_address_text(tcp::endpoint(make_address("::ffff:127.0.0.1"), 3232)), "127.0.0.1:3232");
  EXPECT_EQ(tcp_address_text(tcp::endpoint(make_address("::"), 3232)), "[::]:3232");
  EXPECT_EQ(tcp_address_text(tcp::endpoint(make_address("0.0.0.0"), 3232)), "0.0.0.0:3232");
  // ::2:3:4 has no ffff group, so it is not mapped and stays in hexadecimal groups.
  EXPECT_EQ(tcp_address_text(tcp::endpoint(make_address("::2:3:4"), 3232)), "[::2:3:4]:3232");
}

// A code no system has a message for.
constexpr std::uint32_t kUnknownCode = 305419896;

// The operation comes first, then the network if any, then source->address or just the address,
// and then ": " and the inner failure. A StepError puts its step name before the system text.
TEST(FailureText, ComposesOperationNetworkAddressesAndInnerFailure) {
  // The fallback text that message_text gives for a code with no system message.
  const std::string unknown = "winapi error #305419896";
  struct Case {
    NetworkError error;
    std::string text;
  };
  const Case cases[] = {
      {{"listen", "tcp", "", ":3232", StepError{"bind", SystemError{kUnknownCode}}},
       "listen tcp :3232: bind: " + unknown},
      {{"listen", "tcp", "", ":3232", SystemError{kUnknownCode}}, "listen tcp :3232: " + unknown},
      {{"accept", "tcp", "", "[::]:3232", ClosedSocket{}}, "accept tcp [::]:3232: use of closed network connection"},
      {{"close", "tcp", "127.0.0.1:3232", "127.0.0.1:51000", ClosedSocket{}},
       "close tcp 127.0.0.1:3232->127.0.0.1:51000: use of closed network connection"},
      {{"close", "", "", "", ClosedSocket{}}, "close: use of closed network connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.error), c.text);
  EXPECT_EQ(text(WriteFailure{InvalidArgument{}}), "invalid argument");
  // A code of zero has no system error behind it, so it is reported as an invalid argument.
  EXPECT_EQ(text(system_failure(0)), "invalid argument") << "a call that gave no error code";
}

// The numeric value of an asio error on this platform, in the form the failure types carry.
std::uint32_t code_of(asio::error::basic_errors e) {
  return static_cast<std::uint32_t>(asio::error_code(e).value());
}

TEST(MessageText, TheSystemsTextWithoutLineEndsOrTheFallback) {
  EXPECT_EQ(message_text(kUnknownCode), "winapi error #305419896");
  // Every system this program runs on has a text for a refused access.
  const std::string denied = message_text(code_of(asio::error::access_denied));
  EXPECT_FALSE(denied.empty());
  EXPECT_EQ(denied.find("winapi error #"), std::string::npos) << denied;
  // The system's text may end in line ends, and they must be trimmed away.
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << "line ends of the system's own are left in";
#ifndef _WIN32
  EXPECT_EQ(message_text(code_of(asio::error::address_in_use)), "Address already in use");
#endif
}

// What the fatal line says when the system refused something that a library threw for.
TEST(SystemErrorOf, TheSystemsOwnCodeWhereTheExceptionCarriesOne) {
  // The code reported when a thrown exception carries no system code of its own.
  const std::uint32_t no_memory = code_of(asio::error::no_memory);
  struct Case {
    const char* name;
    std::exception_ptr thrown;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"system category", std::make_exception_ptr(std::system_error(asio::error::access_denied)),
       code_of(asio::error::access_denied)},
#ifdef _WIN32
      // The C runtime's numbers are not the system's: the shortage is all that can be told.
      {"a thread refused", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())), no_memory},
#else
      // The C++ library reports a thread the system would not start in the portable category.
      {"a thread refused", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
       static_cast<std::uint32_t>(EAGAIN)},
#endif
      {"allocation", std::make_exception_ptr(std::bad_alloc()), no_memory},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), no_memory},
  };
  // Only exceptions that carry a code the system itself uses keep that code; everything else
  // becomes the shortage code.
  for (const Case& c : cases) EXPECT_EQ(system_error_of(c.thrown).code, c.code) << c.name;
#ifndef _WIN32
  // cases[1] is the refused thread, whose EAGAIN code here gets the C library's own text.
  EXPECT_EQ(text(system_error_of(cases[1].thrown)), "Resource temporarily unavailable");
#endif
}

// Only trailing CR and LF are removed. Interior line ends and spaces stay, and a text of line ends
// alone becomes empty.
TEST(MessageText, LineEndsAreTrimmedOnlyAtTheEnd) {
  EXPECT_EQ(trim_line_ends(std::u16string_view(u"a\r\nb.\r\n\n\r")), u"a\r\nb.");
  EXPECT_EQ(trim_line_ends(std::u16string_view(u" text ")), u" text ");
  EXPECT_EQ(trim_line_ends(std::u16string_view(u"\r\n")), u"");
}

// Characters below U+10000 become two or three bytes, and a surrogate pair becomes one four-byte
// sequence. A surrogate without its partner, or a pair in reverse order, gives U+FFFD (EF BF BD)
// for each unit.
TEST(MessageText, Utf16BecomesUtf8WithUnpairedSurrogatesReplaced) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  const Case cases[] = {
      {u"Adresse d\u00E9j\u00E0", "Adresse d\xC3\xA9j\xC3\xA0"},
      {u"\u21DB", "\xE2\x87\x9B"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"a\xD83D" u"b", "a\xEF\xBF\xBD" "b"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.bytes);
}

}  // namespace
}  // namespace bare::console
