// The connections over the Unix socket, from the web server in front: the
// client's address and scheme are what it forwards.
#include "server/web/http/connection.h"

namespace web::network {

std::shared_ptr<ConnectionBase> MakeConnection(local::socket socket, ServerState& state,
                                               std::unique_ptr<ConnectionSlot> slot) {
    return std::make_shared<Connection<local>>(std::move(socket), state, std::move(slot));
}

}  // namespace web::network
