/*
 * Keeps the fields a handler sets and the body it writes, then composes the whole answer once the
 * handler has returned. reset starts an answer for one request; write_status freezes a copy of the
 * fields and reads any declared length from it; complete writes the status line, the frozen fields
 * sorted by name, the fields the layer adds, and the held body.
 */
#include "launcher/http/response.h"

#include <charconv>

#include "launcher/http/chars.h"
#include "launcher/http/status.h"

namespace bare::http {
namespace {

// A value never carries a line end onto the wire: each CR and LF becomes a blank first.
void append_value(std::string& out, std::string_view value) {
  // Blanks and line ends at either end are trimmed away, so only those inside the value are
  // replaced.
  for (const char c : chars::trim(value, chars::is_blank_or_line_end)) {
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void HandlerFields::set(std::string_view name, std::string_view value) {
  // The name is put into canonical form in the next free entry, which is taken only when no
  // entry has that name yet.
  if (used_ == entries_.size()) entries_.emplace_back();
  std::string& candidate = entries_[used_].name;
  candidate.assign(name);
  canonicalize(candidate.data(), candidate.size());
  // When an entry already has the name, its value is replaced and used_ stays as it was, so the
  // name just copied into the free entry is overwritten by the next new one.
  for (std::size_t i = 0; i < used_; ++i) {
    if (entries_[i].name == candidate) {
      entries_[i].value.assign(value);
      return;
    }
  }
  entries_[used_++].value.assign(value);
}

void HandlerFields::copy_from(const HandlerFields& other) {
  // Entries are only added when too few exist and are never taken away; strings beyond used_ keep
  // their old text.
  if (entries_.size() < other.used_) entries_.resize(other.used_);
  for (std::size_t i = 0; i < other.used_; ++i) {
    entries_[i].name.assign(other.entries_[i].name);
    entries_[i].value.assign(other.entries_[i].value);
  }
  used_ = other.used_;
}

std::optional<std::string_view> HandlerFields::get(std::string_view canonical_name) const {
  for (std::size_t i = 0; i < used_; ++i) {
    if (entries_[i].name == canonical_name) return entries_[i].value;
  }
  return std::nullopt;
}

void Response::reset(const Request& request) {
  request_ = &request;
  fields_.clear();
  status_ = 0;
  status_written_ = false;
  held_.clear();
  content_length_ = -1;
}

void Response::write_status(int code) {
  if (status_written_) return;
  status_ = code;
  status_written_ = true;
  // Changes the handler makes from here on do not reach the wire.
  written_.copy_from(fields_);
  if (const auto length = written_.get("Content-Length")) {
    std::int64_t n = 0;
    const auto result = std::from_chars(length->data(), length->data() + length->size(), n);
    // Only a complete run of digits counts: "12a", "" and "-0" all leave the length at -1.
    if (result.ec == std::errc{} && result.ptr == length->data() + length->size() && n >= 0 &&
        !length->empty() && (*length)[0] != '-') {
      content_length_ = n;
    }
  }
}

std::size_t Response::write_body(std::string_view bytes) {
  if (!status_written_) write_status(200);
  held_ += bytes;
  return bytes.size();
}

void Response::complete(std::string& out, std::string_view date, ConnectionField connection,
                        bool drop_own_connection) {
  if (!status_written_) write_status(200);
  append_head(out, date, connection, drop_own_connection);
  if (request_->method != "HEAD") out += held_;
}

void Response::append_head(std::string& out, std::string_view date, ConnectionField connection,
                           bool drop_own_connection) {
  out += request_->at_least_1_1() ? "HTTP/1.1 " : "HTTP/1.0 ";
  // Codes from 0 to 999 are written as three digits, so 42 goes out as "042"; other codes are
  // written in full decimal.
  if (status_ >= 0 && status_ <= 999) {
    out += static_cast<char>('0' + status_ / 100);
    out += static_cast<char>('0' + status_ / 10 % 10);
    out += static_cast<char>('0' + status_ % 10);
  } else {
    append_decimal(out, status_);
  }
  out += ' ';
  const std::string_view reason = reason_phrase(status_);
  // A code with no known phrase gets the words "status code" and its number again in place of a
  // phrase.
  if (reason.empty()) {
    out += "status code ";
    append_decimal(out, status_);
  } else {
    out += reason;
  }
  out += "\r\n";

  const HandlerFields& fields = written_header();
  // The handler's fields in byte order of their names.
  std::size_t order[16];
  std::vector<std::size_t> spill;
  std::size_t* sorted = order;
  const std::size_t n = fields.size();
  // Up to 16 indexes are sorted in the array on the stack; more take a vector of exactly the field
  // count.
  if (n > std::size(order)) {
    spill.resize(n);
    sorted = spill.data();
  }
  // Insertion sort of indexes: each new index moves left past every name greater than its own, so
  // the names go out in byte order, capitals before small letters.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i;
    while (j > 0 && fields.name(sorted[j - 1]) > fields.name(i)) {
      sorted[j] = sorted[j - 1];
      --j;
    }
    sorted[j] = i;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (drop_own_connection && fields.name(sorted[k]) == "Connection") continue;
    out += fields.name(sorted[k]);
    out += ": ";
    append_value(out, fields.value(sorted[k]));
    out += "\r\n";
  }

  const bool body_allowed = status_allows_body(status_);
  if (!fields.has("Date")) append_field(out, "Date", date);
  // The layer adds the held body's size unless the handler framed the body itself, the status
  // forbids a body, or a "HEAD" holds nothing; a "HEAD" that holds bytes announces their count
  // even though no body follows.
  if (!fields.has("Content-Length") && !fields.has("Transfer-Encoding") && !fields.has("Trailer") &&
      body_allowed && (request_->method != "HEAD" || !held_.empty())) {
    content_length_ = static_cast<std::int64_t>(held_.size());
    out += "Content-Length: ";
    append_decimal(out, content_length_);
    out += "\r\n";
  }
  // Only empty bodies go out without a type of the handler's own in this program.
  if (body_allowed && !fields.has("Content-Type") && !fields.has("Transfer-Encoding")) {
    append_field(out, "Content-Type", "text/plain; charset=utf-8");
  }
  if (connection == ConnectionField::kKeepAlive) append_field(out, "Connection", "keep-alive");
  if (connection == ConnectionField::kClose) append_field(out, "Connection", "close");
  out += "\r\n";
}

}  // namespace bare::http
