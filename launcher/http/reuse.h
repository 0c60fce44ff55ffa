#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/http/body.h"
#include "launcher/http/message.h"
#include "launcher/http/response.h"

namespace bare::http {

// Whether `word` is one of the comma-separated pieces of any value of the field `name`
// (blanks and tabs around each piece ignored, ASCII letters in any case). A piece holding a
// byte of 0x80 or above matches nothing.
bool field_lists_word(const HeaderFields& fields, std::string_view name, std::string_view word);

// Whether `word` stands in `value` (ASCII letters in any case) between the start of the value,
// a blank, a comma or a tab on its left and the end of the value, a blank, a comma or a tab on
// its right. An absent or empty value holds no word.
bool value_has_word(std::optional<std::string_view> value, std::string_view word);

// What the layer does with a body that nobody read, before the answer is written.
inline constexpr std::int64_t kDiscardLimit = 262'144;
// The pre-reply discard reads one byte past the limit to tell "too big" from "just fits".
inline constexpr std::int64_t kPreReplyDiscardRead = kDiscardLimit + 1;
inline constexpr std::int64_t kBodyCloseRead = kDiscardLimit;

// How the pre-reply discard went, when it was run.
enum class Discard : std::uint8_t {
  kNotRun,
  kEnded,   // the body was read to its end (for a chunked body, its trailer too)
  kTooBig,  // too many bytes left, whether they were read or not
  kFailed,  // the connection ended early, a read failed, or the chunked coding broke
};

// The facts of one request and its reply that decide the fate of its connection.
struct ReplyFacts {
  bool at_least_1_1 = true;
  bool keep_alive_wish = false;  // HTTP/1.0 with the word keep-alive in the first "Connection"
  bool close_wish = false;       // the word close in the first "Connection"
  bool keep_alive_switch = true;
  bool length_known = true;  // the reply is to "HEAD" or declares its length
  std::optional<std::string_view> own_connection;  // the reply's own "Connection" field
  bool continue_unread = false;  // wrapped for "100-continue" and not read to its end
  bool close_from_head = false;  // the head alone already ends the connection
  bool body_announced = false;   // a declared length other than 0
  bool body_limit = false;       // set earlier by an answer that read the body itself
};

// The facts of a request whose handler has returned, as its head, framing and answer give them.
// What else ends the connection (the marks that reading the body sets, continue_unread and
// body_limit, and a head after which the connection is not read again) is left to the caller.
ReplyFacts reply_facts(const Request& request, const Framing& framing, const Response& response,
                       bool keep_alive_switch);

struct ReplyPlan {
  bool close_after_reply = false;
  bool body_limit = false;
  bool drop_own_connection = false;  // the reply's own "Connection" field is not written
  ConnectionField field = ConnectionField::kNone;
};

// Steps up to the discard: whether the pre-reply discard runs at all.
bool runs_pre_reply_discard(const ReplyFacts& facts);

// The whole decision before the reply, with the outcome of the discard (kNotRun when
// runs_pre_reply_discard said no).
ReplyPlan decide_before_reply(const ReplyFacts& facts, Discard discard);

struct KeepOrClose {
  bool keep = true;
  bool half_close = false;  // shut the sending side, wait, then close
};

// After the body close step. `plain_abandoned`: the body close step gave up on a body that
// was not wrapped for "100-continue".
KeepOrClose keep_or_close(const ReplyPlan& plan, bool write_failed, bool plain_abandoned);

}  // namespace bare::http
