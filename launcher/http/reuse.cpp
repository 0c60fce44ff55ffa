/*
 * Decides from the facts of a request and its answer whether the connection is kept, and which
 * "Connection" field the layer writes. reply_facts gathers the facts, runs_pre_reply_discard says
 * whether an unread body is read away first, decide_before_reply folds in how that went, and
 * keep_or_close gives the final fate after the write.
 */
#include "launcher/http/reuse.h"

#include "launcher/http/chars.h"

namespace bare::http {
namespace {

std::string_view trim_blanks(std::string_view s) { return chars::trim(s, chars::is_blank); }

bool piece_matches(std::string_view piece, std::string_view word) {
  piece = trim_blanks(piece);
  for (char c : piece) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return chars::equal_ignoring_ascii_case(piece, word);
}

bool is_word_edge(char c) { return c == ' ' || c == ',' || c == '\t'; }

}  // namespace

bool field_lists_word(const HeaderFields& fields, std::string_view name, std::string_view word) {
  for (const Field& f : fields.all()) {
    // Every line of the name is searched, not only the first; an empty piece, as between ",,",
    // never matches a non-empty word.
    if (f.name != name) continue;
    std::string_view rest = trim_blanks(f.value);
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (piece_matches(rest.substr(0, comma), word)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool value_has_word(std::optional<std::string_view> value, std::string_view word) {
  if (!value || word.empty()) return false;
  const std::string_view v = *value;
  for (std::size_t at = 0; at + word.size() <= v.size(); ++at) {
    // Both neighbours must be edges: in "x-keep-alive" the word follows a '-' and is passed over.
    if (at > 0 && !is_word_edge(v[at - 1])) continue;
    const std::size_t after = at + word.size();
    if (after < v.size() && !is_word_edge(v[after])) continue;
    if (chars::equal_ignoring_ascii_case(v.substr(at, word.size()), word)) return true;
  }
  return false;
}

ReplyFacts reply_facts(const Request& request, const Framing& framing, const Response& response,
                       bool keep_alive_switch) {
  const std::optional<std::string_view> connection = request.fields.first("Connection");
  ReplyFacts facts;
  facts.at_least_1_1 = request.at_least_1_1();
  // The peer of a head whose framing may be read otherwise in front of us is not promised a
  // kept connection.
  facts.keep_alive_wish =
      !request.at_least_1_1() && request.minor == 0 && !framing.ambiguous && value_has_word(connection, "keep-alive");
  // Only the first "Connection" line is searched, for this word and for keep-alive above.
  facts.close_wish = value_has_word(connection, "close");
  facts.keep_alive_switch = keep_alive_switch;
  facts.own_connection = response.written_header().get("Connection");
  facts.close_from_head = framing.ambiguous;
  // Any declared length other than 0 counts, including a negative one.
  facts.body_announced = framing.declared_length != 0;
  return facts;
}

namespace {

// Steps 1 to 4 of the decision: everything the discard must know.
ReplyPlan plan_up_to_discard(const ReplyFacts& facts) {
  ReplyPlan plan;
  plan.body_limit = facts.body_limit;
  // A kept connection on a request below 1.1 needs both the wish and a known reply length; without
  // them, any version below 1.1 or the word close ends the connection.
  if (facts.keep_alive_wish && facts.length_known) {
    if (!facts.own_connection) plan.field = ConnectionField::kKeepAlive;
  } else if (!facts.at_least_1_1 || facts.close_wish) {
    plan.close_after_reply = true;
  }
  // The handler's own field ends the connection only when it is exactly "close".
  if ((facts.own_connection && *facts.own_connection == "close") || !facts.keep_alive_switch) {
    plan.close_after_reply = true;
  }
  if (facts.continue_unread || facts.close_from_head || facts.body_limit) plan.close_after_reply = true;
  return plan;
}

}  // namespace

bool runs_pre_reply_discard(const ReplyFacts& facts) {
  // An unread body is read away only when the connection would otherwise stay open; when it closes
  // anyway, nothing is read.
  return facts.body_announced && !plan_up_to_discard(facts).close_after_reply;
}

ReplyPlan decide_before_reply(const ReplyFacts& facts, Discard discard) {
  ReplyPlan plan = plan_up_to_discard(facts);
  switch (discard) {
    case Discard::kNotRun:
    case Discard::kEnded:
      break;
    case Discard::kTooBig:
      // Whatever the version, the peer learns that the rest of its body will not be read.
      plan.body_limit = true;
      plan.close_after_reply = true;
      plan.drop_own_connection = true;
      plan.field = ConnectionField::kClose;
      break;
    case Discard::kFailed:
      plan.close_after_reply = true;
      break;
  }
  // On a close, the layer says so itself unless the switch is on and the handler's field already
  // holds close; a 1.1 request with "Connection: close" whose handler set no field thus gets
  // "Connection: close" from the layer.
  if (plan.close_after_reply && (!facts.keep_alive_switch || !value_has_word(facts.own_connection, "close"))) {
    plan.drop_own_connection = true;
    // An HTTP/1.0 reply keeps the field chosen above, so it may announce keep-alive and be
    // closed all the same.
    if (facts.at_least_1_1) plan.field = ConnectionField::kClose;
  }
  return plan;
}

KeepOrClose keep_or_close(const ReplyPlan& plan, bool write_failed, bool plain_abandoned) {
  KeepOrClose result;
  result.keep = !plan.close_after_reply && !write_failed && !plain_abandoned;
  // The half close is kept for the two closes that leave request body bytes unread.
  result.half_close = !result.keep && (plan.body_limit || plain_abandoned);
  return result;
}

}  // namespace bare::http
