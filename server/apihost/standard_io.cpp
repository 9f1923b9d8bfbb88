#include "server/apihost/standard_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace apihost {

bool ReadAll(int fd, std::string& text) {
    // Straight into the text, in large blocks: a request of a million list
    // items is tens of MiB. A file's size (when standard input is one) sizes
    // the text at once, so it is neither grown nor copied on the way.
    constexpr size_t kBlock = 64 * 1024;
    size_t expected = kBlock;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<size_t>(info.st_size) + 1;  // one more byte to see the end
    text.clear();
    size_t used = 0;
    text.resize(expected);
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        const ssize_t got = ::read(fd, &text[used], text.size() - used);
        if (got > 0) {
            used += static_cast<size_t>(got);
        } else if (got == 0) {
            text.resize(used);
            return true;
        } else if (errno != EINTR) {
            text.clear();
            return false;
        }
    }
}

tav_support::Status WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put >= 0) {
            written += static_cast<size_t>(put);
        } else if (errno != EINTR) {
            const int code = errno;
            return tav_support::Status::Error(std::strerror(code), code);
        }
    }
    return tav_support::Status::Ok();
}

}  // namespace apihost
