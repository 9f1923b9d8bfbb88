// The outcome of one step that can fail: success, or a message that says what
// went wrong, with the errno behind it where there is one. A step returns a
// Status (or a StatusOr<T> when it also makes a value) and its caller either
// acts on the failure or passes it up; neither can be dropped unread.
//
// Example:
//   tav_support::Status WriteConfig(const std::string& text) {
//       if (!ReplaceFileAtomically(path, text, 0644))
//           return tav_support::Status::Error("cannot write nginx.conf", errno);
//       return tav_support::Status::Ok();
//   }
//   tav_support::StatusOr<ListenAddress> address = ParseListenAddress("127.0.0.1:8443");
//   if (!address.ok()) std::cerr << address.status().message() << '\n';
//   else Listen(*address);
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace tav_support {

class [[nodiscard]] Status {
public:
    static Status Ok() { return Status(); }
    // A failure; code is the errno behind it, 0 for none.
    static Status Error(std::string message, int code = 0) { return Status(std::move(message), code); }
    // A failed system call: "what: <the text of code>", with code kept.
    static Status FromErrno(const std::string& what, int code) {
        return Status(what + ": " + std::strerror(code), code);
    }
    // The same for errno as it stands once what is built: for a caller whose
    // what is ready before the failing call, or built by a plain string join.
    static Status FromErrno(const std::string& what) { return FromErrno(what, errno); }

    bool ok() const { return !failed_; }
    // Empty on success.
    const std::string& message() const { return message_; }
    int code() const { return code_; }

    // The same failure with context before its message ("etc/system.conf: ...").
    Status Prefixed(const std::string& context) const {
        return ok() ? *this : Status(context + ": " + message_, code_);
    }

private:
    Status() = default;
    Status(std::string message, int code) : failed_(true), message_(std::move(message)), code_(code) {}

    bool failed_ = false;
    std::string message_;
    int code_ = 0;
};

// A value, or the Status of the step that could not make it.
template <typename T>
class [[nodiscard]] StatusOr {
public:
    StatusOr(T value) : status_(Status::Ok()), value_(std::move(value)) {}  // NOLINT: implicit by design
    // A failed status; an Ok status with no value would leave nothing to
    // read, so it becomes a failure that says so.
    StatusOr(Status status)  // NOLINT: implicit by design
        : status_(status.ok() ? Status::Error("no value made") : std::move(status)) {}

    bool ok() const { return value_.has_value(); }
    const Status& status() const { return status_; }

    // Only when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    Status status_;
    std::optional<T> value_;
};

}  // namespace tav_support
