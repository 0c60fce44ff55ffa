#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/http/message.h"

namespace bare::http {

// The fields that a handler sets on its answer: one value per name, names in canonical form.
// Storage is kept from answer to answer, so setting a field allocates only the first time.
class HandlerFields {
 public:
  void clear() { used_ = 0; }
  void set(std::string_view name, std::string_view value);
  std::optional<std::string_view> get(std::string_view canonical_name) const;
  // Becomes a copy of `other`, reusing this map's storage.
  void copy_from(const HandlerFields& other);
  bool has(std::string_view canonical_name) const { return get(canonical_name).has_value(); }
  std::size_t size() const { return used_; }
  std::string_view name(std::size_t i) const { return entries_[i].name; }
  std::string_view value(std::size_t i) const { return entries_[i].value; }

 private:
  struct Entry {
    std::string name;
    std::string value;
  };
  std::vector<Entry> entries_;
  std::size_t used_ = 0;
};

// The "Connection" field that the layer adds to an answer, if any.
enum class ConnectionField : std::uint8_t { kNone, kKeepAlive, kClose };

// One answer, as the handler builds it and the layer completes it. Nothing reaches the wire
// before the handler has returned: the body is held until then, and the head is composed once.
class Response {
 public:
  void reset(const Request& request);

  HandlerFields& header() { return fields_; }
  // The handler fields as they stood when the status was written: what the head is made of.
  const HandlerFields& written_header() const { return status_written_ ? written_ : fields_; }
  // The first status written stays; later ones change nothing.
  void write_status(int code);
  // Writes the status 200 first when none was written. Returns the count taken.
  std::size_t write_body(std::string_view bytes);

  int status() const { return status_; }
  bool status_written() const { return status_written_; }
  // The length the handler declared with its own "Content-Length", or -1.
  std::int64_t declared_length() const { return content_length_; }

  // Completes the answer after the handler has returned: the head, with the fields the layer
  // adds, and the held body (none for "HEAD"), appended to `out`. `drop_own_connection`: the
  // handler's own "Connection" field is left out, so that the connection's fate is told once.
  void complete(std::string& out, std::string_view date, ConnectionField connection,
                bool drop_own_connection = false);

 private:
  void append_head(std::string& out, std::string_view date, ConnectionField connection, bool drop_own_connection);

  const Request* request_ = nullptr;
  HandlerFields fields_;
  HandlerFields written_;  // fields_ as they stood when the status was written
  int status_ = 0;
  bool status_written_ = false;
  std::string held_;  // the handler's body until the head is written
  std::int64_t content_length_ = -1;
};

}  // namespace bare::http
