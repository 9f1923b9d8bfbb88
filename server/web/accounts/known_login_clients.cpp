/*
 * A least-recently-used list plus a map from each client to its list node, kept in step under one
 * mutex.
 */
#include "server/web/accounts/known_login_clients.h"

namespace web {

void KnownLoginClients::Remember(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = places_.find(client);
    if (found != places_.end()) {
        // Splicing relinks the node, so the iterator in places_ stays valid.
        newestFirst_.splice(newestFirst_.begin(), newestFirst_, found->second);
        return;
    }
    newestFirst_.push_front(client);
    places_.emplace(client, newestFirst_.begin());
    if (newestFirst_.size() > kCapacity) {
        // Erase before popping: the key is read from the last node.
        places_.erase(newestFirst_.back());
        newestFirst_.pop_back();
    }
}

bool KnownLoginClients::Knows(const std::string& client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return places_.count(client) != 0;
}

}  // namespace web
