/*
 * Sends one fixed HTTP request over a Unix stream socket, reads the reply until the peer closes,
 * and parses its body as a decimal number. A failed call, a status other than 200 and a body that
 * is not purely digits all give nullopt, so the caller cannot tell them apart.
 */
#include "server/nginx/process/control_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/files/file_io.h"

namespace httpd {

std::optional<std::uint64_t> QueryGeneration(const std::string& socketPath,
                                             std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the memcpy below copies too.
    if (socketPath.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    tav_support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return std::nullopt;
    // For example, 1500 ms becomes 1 s and 500000 us, as tv_usec must stay below a million.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    // With HTTP/1.0 and no keep-alive the server closes after its reply, and that close is what
    // ends the read loop.
    static const char kRequest[] = "GET /-/generation HTTP/1.0\r\nHost: control\r\n\r\n";
    // send, not write: a closed peer must not raise SIGPIPE in the host.
    size_t sent = 0;
    while (sent < sizeof kRequest - 1) {
        const ssize_t n = ::send(fd.Get(), kRequest + sent, sizeof kRequest - 1 - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, static_cast<size_t>(got));
            if (answer.size() > 4096) return std::nullopt;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    const size_t bodyStart = answer.find("\r\n\r\n");
    if (answer.compare(0, 13, "HTTP/1.1 200 ") != 0 || bodyStart == std::string::npos) return std::nullopt;
    const std::string body = answer.substr(bodyStart + 4);
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum below cannot
    // overflow.
    if (body.empty() || body.size() > 19) return std::nullopt;
    std::uint64_t generation = 0;
    for (char c : body) {
        if (c < '0' || c > '9') return std::nullopt;
        generation = generation * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return generation;
}

}  // namespace httpd
