/*
 * Splits a request line into method, target and version, reads the version's two numbers, and
 * checks the target in each of its four forms while producing the percent-decoded path without the
 * query. parse_target picks the form; a scheme form goes through parse_after_scheme and
 * authority_valid, and each path goes through decode_path, which checks every escape before
 * writing anything.
 */
#include "launcher/http/request_line.h"

#include "launcher/http/chars.h"

namespace bare::http {
namespace {

constexpr int kLargestVersionNumber = 1'000'000;

bool parse_version_number(std::string_view text, int& out) {
  std::size_t i = 0;
  bool negative = false;
  // A sign may lead, but a minus only with the value zero: "-0" reads as 0, "-1" fails, and a lone
  // sign with no digits fails.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Leading zeros never raise the value, so stopping early here is exact.
    if (value > kLargestVersionNumber) return false;
  }
  if (negative && value != 0) return false;
  out = static_cast<int>(value);
  return true;
}

// Every "%" must be followed by two hexadecimal digits.
bool escapes_well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A "%" among the last two bytes has no room for its digits: in "/a%4" the "%" is at 2, and 2
    // + 2 equals the size, so the text is refused.
    if (i + 2 >= text.size() || !chars::is_hex(text[i + 1]) || !chars::is_hex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool decode_path(std::string_view text, Text& path) {
  if (!escapes_well_formed(text)) return false;
  path.clear();
  // Decoding never lengthens the path: one block of that size at most.
  path.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two hex digits give one byte: "%2F" yields 2 * 16 + 15 = 47, a '/', which then stands in
      // the path like any other byte.
      path += static_cast<char>(chars::hex_value(text[i + 1]) * 16 + chars::hex_value(text[i + 2]));
      i += 2;
    } else {
      path += text[i];
    }
  }
  return true;
}

// The host of an authority, outside an IPv6 zone: escapes only for bytes of 128 and more,
// and "%25"; other bytes below 128 from the host characters.
bool host_part_valid(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !chars::is_hex(host[i + 1]) || !chars::is_hex(host[i + 2])) return false;
      // A first hex digit below 8 means a byte below 0x80, and of those only "%25" may be escaped,
      // so "%41" fails while "%C3" passes.
      if (chars::hex_value(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return false;
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80 && !chars::is(chars::kAuthorityHost, c)) {
      return false;
    }
  }
  return true;
}

// An IPv6 zone may escape anything that could stand in a host, and the blank.
bool zone_valid(std::string_view zone) {
  for (std::size_t i = 0; i < zone.size(); ++i) {
    const char c = zone[i];
    if (c == '%') {
      if (i + 2 >= zone.size() || !chars::is_hex(zone[i + 1]) || !chars::is_hex(zone[i + 2])) return false;
      // The escaped byte is decoded and must itself be a host character below 0x80 or a blank;
      // "%25" is admitted without that test.
      const char v = static_cast<char>(chars::hex_value(zone[i + 1]) * 16 + chars::hex_value(zone[i + 2]));
      if (zone.substr(i, 3) != "%25" && v != ' ' &&
          (static_cast<unsigned char>(v) >= 0x80 || !chars::is(chars::kAuthorityHost, v))) {
        return false;
      }
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80 && !chars::is(chars::kAuthorityHost, c)) {
      return false;
    }
  }
  return true;
}

bool authority_valid(std::string_view authority) {
  std::string_view host = authority;
  // The last '@' ends the user information, which only needs well-formed escapes; everything after
  // it is host and port.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!escapes_well_formed(authority.substr(0, at))) return false;
    host = authority.substr(at + 1);
  }
  if (host.empty() || host.front() != '[') return host_part_valid(host);

  const auto close = host.rfind(']');
  if (close == std::string_view::npos) return false;
  // After the last ']' either nothing stands or ':' and digits; a ':' with no digits after it also
  // passes.
  const std::string_view colon_port = host.substr(close + 1);
  if (!colon_port.empty()) {
    if (colon_port.front() != ':') return false;
    for (char c : colon_port.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  // The first "%25" inside the brackets opens the zone, so the part before it, the zone up to the
  // ']', and the ']' with its port are each checked on their own.
  const auto zone = host.substr(0, close).find("%25");
  if (zone == std::string_view::npos) return host_part_valid(host);
  return host_part_valid(host.substr(0, zone)) && zone_valid(host.substr(zone, close - zone)) &&
         host_part_valid(host.substr(close));
}

// What follows "scheme:" (the query already cut off).
bool parse_after_scheme(std::string_view rest, Text& path) {
  if (rest.empty() || rest.front() != '/') {
    path.clear();  // opaque: taken without further examination
    return true;
  }
  // A single '/' starts a path with no authority; "//" opens an authority that runs to the next
  // '/' or to the end, and ends with an empty path.
  if (rest.substr(0, 2) != "//") return decode_path(rest, path);
  rest.remove_prefix(2);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (!authority_valid(authority)) return false;
  if (slash == std::string_view::npos) {
    path.clear();
    return true;
  }
  return decode_path(rest.substr(slash), path);
}

}  // namespace

bool split_request_line(std::string_view line, RequestLine& out) {
  // Blanks after the second one stay in the version, so "GET / HTTP/1.1 x" gives "HTTP/1.1 x",
  // which parse_version then refuses at the blank.
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  out.method = line.substr(0, first);
  out.target = line.substr(first + 1, second - first - 1);
  out.version = line.substr(second + 1);
  return true;
}

bool parse_version(std::string_view text, int& major, int& minor) {
  if (text == "HTTP/1.1") {
    major = 1;
    minor = 1;
    return true;
  }
  if (text == "HTTP/1.0") {
    major = 1;
    minor = 0;
    return true;
  }
  if (text.substr(0, 5) != "HTTP/") return false;
  // The first dot after "HTTP/" splits the two numbers: "HTTP/2.0" gives 2 and 0, and "HTTP/1"
  // with no dot fails.
  const auto dot = text.find('.', 5);
  if (dot == std::string_view::npos) return false;
  return parse_version_number(text.substr(5, dot - 5), major) &&
         parse_version_number(text.substr(dot + 1), minor);
}

bool parse_target(std::string_view method, std::string_view target, Text& path) {
  if (method == "CONNECT" && (target.empty() || target.front() != '/')) {
    // An authority alone: a host and a port. It is checked like the authority of an absolute
    // target, and no path reaches the handler.
    const std::string_view rest = target.substr(0, target.find('?'));
    // The query is cut off first; a '/' part after the authority only needs well-formed escapes.
    const auto slash = rest.find('/');
    if (!authority_valid(rest.substr(0, slash))) return false;
    if (slash != std::string_view::npos && !escapes_well_formed(rest.substr(slash))) return false;
    path.clear();
    return true;
  }
  if (target == "*") {
    path.assign(1, '*');
    return true;
  }
  if (target.empty()) return false;
  if (target.front() == '/') return decode_path(target.substr(0, target.find('?')), path);

  // A scheme is a letter followed by scheme characters up to a ':'; a target such as "host/x",
  // with no ':' after them, fails.
  if (!chars::is_letter(target.front())) return false;
  std::size_t i = 1;
  while (i < target.size() && chars::is(chars::kSchemeRest, target[i])) ++i;
  if (i == target.size() || target[i] != ':') return false;
  std::string_view rest = target.substr(i + 1);
  return parse_after_scheme(rest.substr(0, rest.find('?')), path);
}

}  // namespace bare::http
