// Lines passed on to a descriptor from a thread of their own: each marked
// once, in order, control bytes escaped; and a descriptor that nobody reads never makes Pass wait,
// the lines left out then counted once it is read again.
#include "server/nginx/process/line_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace httpd {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Pipe {
public:
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_ = fds[0];
        write_ = fds[1];
    }
    ~Pipe() {
        ::close(read_);
        ::close(write_);
    }
    int WriteEnd() const { return write_; }
    // The bytes written and not read yet.
    int Held() const {
        int held = 0;
        return ::ioctl(read_, FIONREAD, &held) == 0 ? held : -1;
    }
    // What the pipe holds until it has held text, or for up to timeout.
    std::string ReadUntil(const std::string& text, milliseconds timeout) {
        std::string got;
        const auto deadline = steady_clock::now() + timeout;
        while (got.find(text) == std::string::npos && steady_clock::now() < deadline) {
            pollfd polled{read_, POLLIN, 0};
            if (::poll(&polled, 1, 50) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int read_;
    int write_;
};

TEST(LineRelay, MarksEachLineOnceInOrder) {
    Pipe pipe;
    LineRelay relay(pipe.WriteEnd(), "nginx: ");
    relay.Pass("2026/01/02 03:04:05 [error] 12#12: *1 open() failed");
    relay.Pass("nginx: [emerg] unknown directive");  // nginx's own mark, before its log is open
    relay.PassLines("[emerg] one\n\n[emerg] two\n");
    relay.Pass("request: \"GET /\x1b[2J\r\x7f\tx\"");  // as a client sent it
    relay.Pass("end");
    EXPECT_EQ(pipe.ReadUntil("nginx: end\n", milliseconds(5000)),
              "nginx: 2026/01/02 03:04:05 [error] 12#12: *1 open() failed\n"
              "nginx: [emerg] unknown directive\n"
              "nginx: [emerg] one\nnginx: [emerg] two\n"
              "nginx: request: \"GET /\\x1b[2J\\x0d\\x7f\tx\"\n"
              "nginx: end\n");
}

TEST(LineRelay, NeverWaitsForADescriptorNobodyReadsAndCountsWhatItLeftOut) {
    Pipe pipe;
    auto relay = std::make_unique<LineRelay>(pipe.WriteEnd(), "nginx: ", 4096);
    // Far more than the pipe (64 KiB) and the queue hold together.
    const std::string line(200, 'x');
    const auto started = steady_clock::now();
    for (int i = 0; i < 5000; ++i) relay->Pass(line);
    EXPECT_LT(steady_clock::now() - started, milliseconds(2000));
    relay->Pass("after the flood");
    const std::string got = pipe.ReadUntil("lines left out here", milliseconds(5000));
    EXPECT_NE(got.find(" lines left out here: standard error was not read fast enough)\n"), std::string::npos)
        << got.size() << " bytes read";
    // A relay whose descriptor stays full still stops, within its patience.
    // Lines until the pipe takes nothing more for a while: it and the queue are full.
    const auto filling = steady_clock::now();
    auto grew = filling;
    int held = -1;
    while (steady_clock::now() - grew < milliseconds(300) &&
           steady_clock::now() - filling < milliseconds(5000)) {
        relay->Pass(line);
        if (pipe.Held() > held) {
            held = pipe.Held();
            grew = steady_clock::now();
        }
    }
    ASSERT_GT(held, 32768) << "the pipe did not fill";
    const auto stopping = steady_clock::now();
    relay.reset();
    EXPECT_LT(steady_clock::now() - stopping, milliseconds(3000));
}

}  // namespace
}  // namespace httpd
