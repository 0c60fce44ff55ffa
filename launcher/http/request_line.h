#pragma once

#include <string_view>

#include "launcher/http/blocks.h"

namespace bare::http {

// The parts of a request line: cut at the first blank and at the next blank after it.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};

// False for a line with fewer than two blanks.
bool split_request_line(std::string_view line, RequestLine& out);

// "HTTP/" and a major and a minor number, each an optionally signed decimal from 0 to 1,000,000.
bool parse_version(std::string_view text, int& major, int& minor);

// Checks a request target and puts its percent-decoded path, without the query, into `path`:
// "*", an origin form ("/..."), a form with a scheme, or the authority of a "CONNECT".
bool parse_target(std::string_view method, std::string_view target, Text& path);

}  // namespace bare::http
