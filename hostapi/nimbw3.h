// The web server's settings engine.
//
// A caller makes a fresh Engine::Private on the heap for each read or write,
// hands it to an Engine (which owns it through a shared pointer), and builds
// a TAV settings object from that handle. The settings object keeps what it
// needs of the engine for its own lifetime, so the caller may drop its handle
// at once.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

namespace nimbw3 {

class TAV;

class Engine {
public:
    class Private;

    explicit Engine(boost::shared_ptr<Private> state);
    ~Engine();
    Engine(const Engine&) = default;
    Engine& operator=(const Engine&) = default;

private:
    friend class TAV;
    boost::shared_ptr<Private> state_;
};

// The private state of one engine: where its settings live.
class Engine::Private {
public:
    Private();
    ~Private();
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;

private:
    friend class TAV;
    struct Data;
    std::unique_ptr<Data> data_;
};

// The web server's trusted-proxy settings.
class TAV {
public:
    explicit TAV(Engine engine);
    ~TAV();
    TAV(const TAV&) = delete;
    TAV& operator=(const TAV&) = delete;

    // The stored list, in stored order; empty when none is stored.
    std::vector<std::string> GetTrustProxyList() const;
    // Takes the new list; false when refused. Nothing is stored before Save.
    bool SetTrustProxyList(const std::vector<std::string>& list);
    // Writes the settings to persistent storage; true when written.
    bool Save();

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

class Validator {
public:
    // Whether text is one IPv4 or IPv6 address, optionally with a prefix length.
    static bool IsCIDRValid(const std::string& text);
};

}  // namespace nimbw3
