// The connection words and the decisions around an answer: which "Connection" field it
// carries, whether its connection is kept, and how it ends.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/http/reuse.h"

namespace bare::http {
namespace {

// A word counts only when it is bounded by the value's ends, blanks, tabs or commas, and letters
// match without regard to case. A missing or empty value has no words, and ";" does not end a
// word. A near miss such as "keep-alivex" does not stop the search for a later whole word.
TEST(WordSearch, FindsWholeWordsInTheFirstValue) {
  struct Case {
    std::optional<std::string_view> value;
    std::string_view word;
    bool found;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "close", false},
      {"", "close", false},
      {"close", "close", true},
      {"CLOSE", "close", true},
      {"keep-alive close", "close", true},
      {"keep-alive,close", "close", true},
      {"x\tclose\ty", "close", true},
      {"closed", "close", false},
      {"unclose", "close", false},
      {"close;x", "close", false},
      {"foo, 100-continue", "100-continue", true},
      {"100-continuex", "100-continue", false},
      {"keep-alivex, keep-alive", "keep-alive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    EXPECT_EQ(value_has_word(c.value, c.word), c.found);
  }
}

using CF = ConnectionField;

TEST(DecisionBeforeReply, TableOfRequestsAndReplies) {
  struct Case {
    const char* name;
    ReplyFacts facts;
    bool discards;
    Discard discard;
    ReplyPlan plan;
  };
  // Starting points.
  ReplyFacts v11;
  // Default facts stand for a plain 1.1 request. v10 clears only the version, and v10_ka adds the
  // client's keep-alive wish.
  ReplyFacts v10;
  v10.at_least_1_1 = false;
  ReplyFacts v10_ka = v10;
  v10_ka.keep_alive_wish = true;
  // Takes the facts by value, so each case changes its own copy and the starting points stay as
  // they are. Nesting calls stacks changes.
  const auto with = [](ReplyFacts f, auto change) {
    change(f);
    return f;
  };
  const auto body = [](ReplyFacts& f) { f.body_announced = true; };
  const auto switch_off = [](ReplyFacts& f) { f.keep_alive_switch = false; };
  const auto own_close = [](ReplyFacts& f) { f.own_connection = "close"; };

  // Each plan lists close after reply, body limit, drop own connection and the layer's field. The
  // discard runs for an announced body, but not when a continue body is unread or the framing is
  // ambiguous. The Discard value is its outcome, or kNotRun. A 1.0 keep-alive request ignores the
  // close wish, and a reply's own Connection field suppresses the layer's keep-alive field. Too
  // big a body closes with a close field.
  const std::vector<Case> cases = {
      {"1.1 plain", v11, false, Discard::kNotRun, {false, false, false, CF::kNone}},
      {"1.1 close wish", with(v11, [](auto& f) { f.close_wish = true; }), false, Discard::kNotRun,
       {true, false, true, CF::kClose}},
      {"1.1 switch off", with(v11, switch_off), false, Discard::kNotRun, {true, false, true, CF::kClose}},
      {"1.1 body read to its end", with(v11, body), true, Discard::kEnded, {false, false, false, CF::kNone}},
      {"1.1 body too big", with(v11, body), true, Discard::kTooBig, {true, true, true, CF::kClose}},
      {"1.1 discard failed", with(v11, body), true, Discard::kFailed, {true, false, true, CF::kClose}},
      {"1.1 continue body unread", with(with(v11, body), [](auto& f) { f.continue_unread = true; }), false,
       Discard::kNotRun, {true, false, true, CF::kClose}},
      {"1.1 ambiguous framing", with(with(v11, body), [](auto& f) { f.close_from_head = true; }), false,
       Discard::kNotRun, {true, false, true, CF::kClose}},
      {"1.1 reply's own close kept", with(v11, own_close), false, Discard::kNotRun,
       {true, false, false, CF::kNone}},
      {"1.1 reply's own close replaced when the switch is off", with(with(v11, own_close), switch_off), false,
       Discard::kNotRun, {true, false, true, CF::kClose}},
      {"1.1 reply's own close replaced after too big a body",
       with(with(v11, body), [](auto& f) { f.own_connection = "foo"; f.close_wish = false; }), true,
       Discard::kTooBig, {true, true, true, CF::kClose}},
      {"1.1 reply's own other field stays", with(v11, [](auto& f) { f.own_connection = "upgrade"; }), false,
       Discard::kNotRun, {false, false, false, CF::kNone}},
      {"1.0 without the wish", with(v10, body), false, Discard::kNotRun, {true, false, true, CF::kNone}},
      {"1.0 keep-alive", v10_ka, false, Discard::kNotRun, {false, false, false, CF::kKeepAlive}},
      {"1.0 keep-alive, close wish not consulted", with(v10_ka, [](auto& f) { f.close_wish = true; }), false,
       Discard::kNotRun, {false, false, false, CF::kKeepAlive}},
      {"1.0 keep-alive, length unknown", with(v10_ka, [](auto& f) { f.length_known = false; }), false,
       Discard::kNotRun, {true, false, true, CF::kNone}},
      {"1.0 keep-alive, switch off", with(v10_ka, switch_off), false, Discard::kNotRun,
       {true, false, true, CF::kKeepAlive}},
      {"1.0 keep-alive, discard failed", with(v10_ka, body), true, Discard::kFailed,
       {true, false, true, CF::kKeepAlive}},
      {"1.0 keep-alive, body too big", with(v10_ka, body), true, Discard::kTooBig, {true, true, true, CF::kClose}},
      {"1.0 keep-alive, body read", with(v10_ka, body), true, Discard::kEnded,
       {false, false, false, CF::kKeepAlive}},
      {"1.0 keep-alive, reply's own field", with(v10_ka, [](auto& f) { f.own_connection = "x"; }), false,
       Discard::kNotRun, {false, false, false, CF::kNone}},
      {"body limit met by the layer's own answer", with(with(v11, body), [](auto& f) {
         // With the body limit met by the layer's own answer carrying "close", that field is kept
         // and none is added, yet the connection still closes.
         f.body_limit = true;
         f.own_connection = "close";
       }), false, Discard::kNotRun, {true, true, false, CF::kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether the discard runs is checked apart from the plan, which only receives its outcome.
    EXPECT_EQ(runs_pre_reply_discard(c.facts), c.discards);
    const ReplyPlan plan = decide_before_reply(c.facts, c.discard);
    EXPECT_EQ(plan.close_after_reply, c.plan.close_after_reply);
    EXPECT_EQ(plan.body_limit, c.plan.body_limit);
    EXPECT_EQ(plan.drop_own_connection, c.plan.drop_own_connection);
    EXPECT_EQ(plan.field, c.plan.field);
  }
}

// In these cases, a write failure or a plan that closes drops the connection. A half close comes
// with too big a body or an abandoned plain body, but not with a plain close after reply.
TEST(KeepOrClose, CloseAndHalfClose) {
  struct Case {
    const char* name;
    ReplyPlan plan;
    bool write_failed;
    bool plain_abandoned;
    bool keep;
    bool half_close;
  };
  const std::vector<Case> cases = {
      {"nothing against it", {}, false, false, true, false},
      {"write failure", {}, true, false, false, false},
      {"close after reply", {true, false, false, CF::kClose}, false, false, false, false},
      {"body too big", {true, true, true, CF::kClose}, false, false, false, true},
      {"plain body abandoned", {true, false, true, CF::kClose}, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan is read together with the write result and whether a plain body was left unread.
    const KeepOrClose k = keep_or_close(c.plan, c.write_failed, c.plain_abandoned);
    EXPECT_EQ(k.keep, c.keep);
    EXPECT_EQ(k.half_close, c.half_close);
  }
}

}  // namespace
}  // namespace bare::http
