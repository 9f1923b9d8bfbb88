// The clients (as LoginClientOf names them) from which the right password
// was given, the kCapacity most recent ones, in memory. A login from one of
// them is likely the admin's own, and the web host checks its password
// before those of unknown clients. Only a login with the right password
// adds a client, so no one without it can push the admin's client out; the
// address is the connection's own (or the one the web server in front
// vouches for), which cannot be borrowed without its route back. Safe to
// call from any thread.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace web {

class KnownLoginClients {
public:
    // An admin logs in from a handful of places; the cap only bounds memory.
    static constexpr std::size_t kCapacity = 64;

    // Records a right password from client; past kCapacity the client whose
    // last such login is oldest is forgotten.
    void Remember(const std::string& client);
    bool Knows(const std::string& client) const;

private:
    mutable std::mutex mutex_;
    std::list<std::string> newestFirst_;
    std::unordered_map<std::string, std::list<std::string>::iterator> places_;
};

}  // namespace web
