#pragma once

#include <string_view>

namespace bare::http {

// The reason phrase for a status code; empty for a code the table does not know.
std::string_view reason_phrase(int code);

// Whether an answer with this status may carry a body (all but 1xx, 204 and 304).
constexpr bool status_allows_body(int code) {
  return !(code >= 100 && code <= 199) && code != 204 && code != 304;
}

}  // namespace bare::http
