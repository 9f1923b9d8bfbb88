// In-memory stand-ins for the web host's services: a clock moved by hand,
// a gateway that records the API calls it gets, a password store and an
// event sink in memory, and a fixed settings source.
#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/web/accounts/admin_account.h"
#include "server/web/routing/api_gateway.h"
#include "server/web/routing/web_message.h"
#include "server/web/sessions/clock.h"
#include "server/web/sessions/security_settings.h"

namespace web_test {

// Advance and Set move both clocks, as time passing does; StepWall moves
// the wall clock alone, as NTP or an admin's `date` does.
class ManualClock final : public web::Clock {
public:
    explicit ManualClock(std::int64_t wall = 1700000000) : wall_(wall) {}
    std::int64_t WallNow() const override { return wall_; }
    std::int64_t SteadyNow() const override { return steady_; }
    void Set(std::int64_t wall) { Advance(wall - wall_); }
    void Advance(std::int64_t seconds) {
        wall_ += seconds;
        steady_ += seconds;
    }
    void StepWall(std::int64_t seconds) { wall_ += seconds; }

private:
    std::int64_t wall_;
    std::int64_t steady_ = 5000;  // a boot some time ago
};

struct RecordedCall {
    std::string api;
    int version = 0;
    std::string method;
    std::string params;
};

// Answers every call with result (a success by default) and records it.
class RecordingGateway final : public web::ApiGateway {
public:
    RecordingGateway() {
        result.status = tav_request::CallStatus::SuccessAnswer;
        result.envelope.text = "{\"ok\":true,\"data\":{\"timeout\":15}}\n";
    }
    tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back({api, version, method, paramsText});
        return result;
    }
    std::size_t CallCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls.size();
    }

    tav_request::CallOutcome result;
    std::vector<RecordedCall> calls;

private:
    std::mutex mutex_;
};

class MemoryPasswordStore final : public web::PasswordStore {
public:
    Result Read(std::string& hash, int& error) override {
        if (failReads) {
            error = EIO;
            return Result::Failed;
        }
        if (!stored) return Result::Missing;
        hash = text;
        return Result::Ok;
    }
    bool Write(const std::string& hash) override {
        ++writes;
        text = hash;
        stored = true;
        return true;
    }
    tav_support::CreateResult Create(const std::string& hash, int& error) override {
        if (failCreates) {
            error = ENOSPC;
            return tav_support::CreateResult::Failed;
        }
        if (stored || storedBeforeCreate) {
            stored = true;
            return tav_support::CreateResult::AlreadyThere;
        }
        return Write(hash) ? tav_support::CreateResult::Created : tav_support::CreateResult::Failed;
    }
    bool stored = false;
    bool failReads = false;
    bool failCreates = false;
    // Another writer stores a hash between a Read that finds none and the
    // Create that follows.
    bool storedBeforeCreate = false;
    std::string text;
    int writes = 0;
};

class RecordingEvents final : public web::EventSink {
public:
    bool AddressChanged(const std::string& username, const std::string& from,
                        const std::string& to) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back({username, from, to, ""});
        return true;
    }
    bool SessionEnded(const std::string& username, const std::string& address,
                      const std::string& reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ended.push_back({username, address, reason, ""});
        return true;
    }
    bool LoggedIn(const std::string& username, const std::string& address) override {
        return Audit("login", {username, address, "", ""});
    }
    bool LoginsRefused(const std::string& username, const std::string& address,
                       std::uint64_t count) override {
        return Audit("refused", {username, address, std::to_string(count), ""});
    }
    bool ChangeMade(const std::string& username, const std::string& address, const std::string& apiVersion,
                    const std::string& trial) override {
        return Audit("change", {username, address, apiVersion, trial});
    }
    bool PasswordChanged(const std::string& username, const std::string& address) override {
        return Audit("password", {username, address, "", ""});
    }
    // The audit events other than address changes and ended sessions, in
    // order: what, then its four args.
    std::vector<std::vector<std::string>> Audited() {
        std::lock_guard<std::mutex> lock(mutex_);
        return audited;
    }
    std::vector<std::vector<std::string>> events;  // address changes
    std::vector<std::vector<std::string>> ended;   // ended sessions
    std::vector<std::vector<std::string>> audited;

private:
    bool Audit(const std::string& what, const std::vector<std::string>& args) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> event{what};
        event.insert(event.end(), args.begin(), args.end());
        audited.push_back(event);
        return true;
    }
    std::mutex mutex_;
};

class FixedSettings final : public web::SettingsSource {
public:
    web::SecuritySettings Read() override { return settings; }
    web::SecuritySettings settings;
};

// A request as a browser on the interface's own page would send it.
inline web::WebRequest PageRequest(const std::string& method, const std::string& target,
                                   const std::string& body = "") {
    web::WebRequest request;
    request.method = method;
    request.target = target;
    request.host = "127.0.0.1:8443";
    if (method == "POST") {
        request.hasContentType = true;
        request.contentType = "application/json";
    }
    request.body = body;
    request.clientAddress = "10.0.0.1";
    return request;
}

// The value of the first header called name, "" when none.
inline std::string Header(const web::WebResponse& response, const std::string& name) {
    for (const auto& header : response.headers) {
        if (header.first == name) return header.second;
    }
    return "";
}

// The session id a login's Set-Cookie hands out.
inline std::string CookieValue(const web::WebResponse& response) {
    const std::string cookie = Header(response, "Set-Cookie");
    const std::size_t equals = cookie.find('=');
    const std::size_t end = cookie.find(';');
    return equals == std::string::npos ? "" : cookie.substr(equals + 1, end - equals - 1);
}

}  // namespace web_test
