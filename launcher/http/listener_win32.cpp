#include "launcher/http/server.h"

namespace bare::http {

// No address-reuse option of any kind: here it would let another program bind to the port
// while this one listens on it.
void allow_bind_beside_ending_connections(Listener&) {}

}  // namespace bare::http
