#include <cerrno>

#include "launcher/http/server.h"

namespace bare::http {

AcceptFailureKind classify_accept_failure(const asio::error_code& ec) {
  if (ec.category() != asio::system_category()) return AcceptFailureKind::kFatal;
  switch (ec.value()) {
    // The connection went away before it was taken, or carries a network error of its own.
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailureKind::kSkip;
    // Out of descriptors or memory: connections that end will give some back.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailureKind::kPassing;
    default:
      return AcceptFailureKind::kFatal;
  }
}

std::string_view accept_step_name() { return "accept"; }

}  // namespace bare::http
