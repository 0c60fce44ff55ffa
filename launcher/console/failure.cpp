#include "launcher/console/failure.h"

namespace bare::console {

std::string text(const SystemError& e) { return message_text(e.code); }

std::string text(const StepError& e) {
  std::string out(e.step);
  out += ": ";
  out += text(e.error);
  return out;
}

std::string text(const InnerFailure& e) {
  struct Visitor {
    std::string operator()(const StepError& s) const { return text(s); }
    std::string operator()(const SystemError& s) const { return text(s); }
    std::string operator()(const ClosedSocket&) const { return "use of closed network connection"; }
  };
  return std::visit(Visitor{}, e);
}

std::string text(const NetworkError& e) {
  std::string out(e.operation);
  if (!e.network.empty()) {
    out += ' ';
    out += e.network;
  }
  if (!e.source.empty()) {
    out += ' ';
    out += e.source;
  }
  if (!e.address.empty()) {
    out += e.source.empty() ? " " : "->";
    out += e.address;
  }
  out += ": ";
  out += text(e.inner);
  return out;
}

StepError step_error(std::string_view step, const asio::error_code& ec) {
  return StepError{step, SystemError{static_cast<std::uint32_t>(ec.value())}};
}

std::string tcp_address_text(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  std::string out;
  if (host.find_first_of(":%") != std::string::npos) {
    out = "[" + host + "]";
  } else {
    out = host;
  }
  out += ':';
  out += std::to_string(endpoint.port());
  return out;
}

}  // namespace bare::console
