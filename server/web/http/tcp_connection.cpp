// The connections over TCP, from clients of the server's own (serve
// --no-httpd): the client's address is the connection's peer.
#include "server/web/http/connection.h"

namespace web::network {

std::shared_ptr<ConnectionBase> MakeConnection(tcp::socket socket, ServerState& state,
                                               std::unique_ptr<ConnectionSlot> slot) {
    return std::make_shared<Connection<tcp>>(std::move(socket), state, std::move(slot));
}

}  // namespace web::network
