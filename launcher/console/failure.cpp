/*
 * Turns the console layer's failure values into readable text and builds the pieces that text
 * uses: TCP addresses, UTF-16 console units converted to UTF-8, and lines with their ends trimmed.
 * The text overloads nest: a NetworkError's text ends with its inner failure's text, picked
 * through std::visit, and a StepError's ends with its SystemError's. Exceptions and asio error
 * codes are narrowed to SystemError, and anything without a usable system code becomes asio's
 * no-memory code.
 */
#include "launcher/console/failure.h"

#include <system_error>

namespace bare::console {
namespace {

// Picks one to four bytes by the code point's range; e.g. U+00E9 is below 0x800, giving 0xC0|3 =
// 0xC3 then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Skips leading zero digits but always writes the last one, so 0x0db8 gives "db8" and 0 gives "0".
void append_hex_group(std::string& out, unsigned group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kDigits[digit];
      started = true;
    }
  }
}

std::string ipv4_text(const std::uint8_t* b) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(b[i]);
  }
  return out;
}

// RFC 5952, section 4: no leading zeros, lower case, and the first longest run of two or more
// zero groups shortened to "::".
std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  // Starting best_length at 1 lets only runs of two or more zero groups win, and the strict > at
  // 841 keeps the first of equally long runs.
  int best = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // E.g. groups 2001,db8,0,0,1,0,0,0 have runs at 2 (two) and 5 (three); best is 5, so the text
    // is "2001:db8:0:0:1::".
    if (i == best) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    // No separator right after "::", so a run at the start gives "::1" rather than ":::1".
    if (!out.empty() && out.back() != ':') out += ':';
    append_hex_group(out, groups[i]);
  }
  return out;
}

// Matches ::ffff:a.b.c.d, ten zero bytes then two 0xFF bytes; tcp_address_text prints these as
// plain dotted IPv4.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

WriteFailure system_failure(std::uint32_t code) {
  // A zero code names no error, so it becomes InvalidArgument.
  if (code == 0) return InvalidArgument{};
  return SystemError{code};
}

std::string text(const SystemError& e) { return message_text(e.code); }

std::string text(const StepError& e) {
  std::string out(e.step);
  out += ": ";
  out += text(e.error);
  return out;
}

std::string text(const ClosedSocket&) { return "use of closed network connection"; }

std::string text(const InvalidArgument&) { return "invalid argument"; }

std::string text(const InnerFailure& e) {
  return std::visit([](const auto& inner) { return text(inner); }, e);
}

std::string text(const WriteFailure& e) {
  return std::visit([](const auto& inner) { return text(inner); }, e);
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
    // With a source the address follows an arrow ("source->address"); without one it follows a
    // space.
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

// Rethrows to inspect the exception: system-category codes keep their value, generic-category
// errno values keep one only if system_code_of_errno maps them, and everything else, including
// exceptions that are not system_error, falls through to the no-memory code.
SystemError system_error_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::system_error& e) {
    const std::error_category& category = e.code().category();
    if (category == asio::system_category() || category == std::system_category()) {
      return SystemError{static_cast<std::uint32_t>(e.code().value())};
    }
    if (category == std::generic_category()) {
      if (const auto code = system_code_of_errno(e.code().value())) return SystemError{*code};
    }
  } catch (...) {
  }
  return SystemError{static_cast<std::uint32_t>(asio::error_code(asio::error::no_memory).value())};
}

std::string tcp_address_text(const TcpAddress& address) {
  std::string host;
  if (address.ip_size == 4) {
    host = ipv4_text(address.ip.data());
  } else if (address.ip_size == 16) {
    host = is_v4_mapped(address.ip) ? ipv4_text(address.ip.data() + 12) : ipv6_text(address.ip);
  }
  if (!address.zone.empty()) {
    host += '%';
    host += address.zone;
  }
  std::string out;
  if (host.find_first_of(":%") != std::string::npos) {
    out = "[" + host + "]";
  } else {
    out = std::move(host);
  }
  out += ':';
  out += std::to_string(address.port);
  return out;
}

std::string tcp_address_text(const asio::ip::tcp::endpoint& endpoint) {
  TcpAddress address;
  address.port = endpoint.port();
  const asio::ip::address ip = endpoint.address();
  if (ip.is_v4()) {
    const auto bytes = ip.to_v4().to_bytes();
    address.ip_size = 4;
    std::copy(bytes.begin(), bytes.end(), address.ip.begin());
  } else {
    const auto v6 = ip.to_v6();
    const auto bytes = v6.to_bytes();
    address.ip_size = 16;
    std::copy(bytes.begin(), bytes.end(), address.ip.begin());
    // A scope id of zero means no zone, so no '%' part is added.
    if (v6.scope_id() != 0) address.zone = zone_text(static_cast<std::uint32_t>(v6.scope_id()));
  }
  return tcp_address_text(address);
}

std::u16string_view trim_line_ends(std::u16string_view units) {
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n')) units.remove_suffix(1);
  return units;
}

std::string_view trim_line_ends(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.remove_suffix(1);
  return bytes;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate pairs only with a following low one; e.g. D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace bare::console
