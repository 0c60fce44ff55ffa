#include <charconv>

#include <asio/io_context.hpp>
#include <asio/ip/v6_only.hpp>

#include "launcher/http/server.h"

namespace bare::http {
namespace {

using asio::ip::tcp;

struct Probes {
  bool ipv4_possible = true;
  bool ipv4_mapped_possible = false;
};

Probes probe(asio::io_context& context) {
  Probes probes;
  asio::error_code ec;
  {
    tcp::socket s(context);
    s.open(tcp::v4(), ec);
    probes.ipv4_possible = ec != asio::error::address_family_not_supported &&
                           ec != asio::error::operation_not_supported && ec != asio::error::no_protocol_option;
  }
  {
    tcp::socket s(context);
    ec.clear();
    s.open(tcp::v6(), ec);
    if (!ec) s.set_option(asio::ip::v6_only(false), ec);
    if (!ec) {
      const auto mapped = asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::loopback());
      s.bind(tcp::endpoint(mapped, 0), ec);
    }
    probes.ipv4_mapped_possible = !ec;
  }
  return probes;
}

}  // namespace

ListenFamily choose_listen_family(bool ipv4_possible, bool ipv4_mapped_possible) {
  return (ipv4_mapped_possible || !ipv4_possible) ? ListenFamily::kDualStackIpv6 : ListenFamily::kIpv4;
}

std::variant<Listener, console::NetworkError> open_listener(asio::io_context& context, std::string_view address) {
  auto failure = [&](console::InnerFailure inner) {
    // The listen address resolves to no IP, so its text is the address text itself.
    return console::NetworkError{"listen", "tcp", "", std::string(address), inner};
  };
  const auto colon = address.rfind(':');
  std::uint16_t port = 0;
  const std::string_view port_text = colon == std::string_view::npos ? address : address.substr(colon + 1);
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);

  // Probed once, when first needed: after start-up has raised the limit on open descriptors,
  // and on the listener's own event loop, so that a probe needs no more of the system than the
  // listener does. The answer does not change while the process runs.
  static const Probes probes = probe(context);
  const bool ipv6 = choose_listen_family(probes.ipv4_possible, probes.ipv4_mapped_possible) ==
                    ListenFamily::kDualStackIpv6;
  Listener listener(context);
  asio::error_code ec;
  listener.open(ipv6 ? tcp::v6() : tcp::v4(), ec);
  if (ec) return failure(console::step_error("socket", ec));
  // Failures of these two settings change nothing worth stopping for.
  asio::error_code ignored;
  if (ipv6) listener.set_option(asio::ip::v6_only(false), ignored);
  listener.set_option(asio::socket_base::broadcast(true), ignored);
  // Where the system allows it, a restart need not wait for the closed connections of the last
  // run to fade from the port; a port on which another socket listens still makes the start fail.
  allow_bind_beside_ending_connections(listener);
  const tcp::endpoint endpoint(ipv6 ? asio::ip::address(asio::ip::address_v6::any())
                                    : asio::ip::address(asio::ip::address_v4::any()),
                               port);
  listener.bind(endpoint, ec);
  if (ec) return failure(console::step_error("bind", ec));
  // The largest backlog lets the system choose its largest reasonable queue.
  listener.listen(0x7fffffff, ec);
  if (ec) return failure(console::step_error("listen", ec));
  return listener;
}

}  // namespace bare::http
