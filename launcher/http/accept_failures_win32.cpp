#include <winsock2.h>
#include <windows.h>

#include "launcher/http/server.h"

namespace bare::http {

AcceptFailureKind classify_accept_failure(const asio::error_code& ec) {
  if (ec.category() != asio::system_category()) return AcceptFailureKind::kFatal;
  switch (ec.value()) {
    // The pending connection went away before it was taken. Some socket layers report that
    // as an unexpected network error instead; it concerns that connection alone all the same,
    // and must not end the service.
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return AcceptFailureKind::kSkip;
    default:
      return AcceptFailureKind::kFatal;
  }
}

std::string_view accept_step_name() { return "acceptex"; }

}  // namespace bare::http
