/*
 * Moves whole texts through file descriptors, repeating read and write until everything is through
 * and retrying calls that a signal interrupted.
 */
#include "tools/apihost/standard_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace apihost {

bool ReadAll(int fd, std::string& text) {
    // Blocks: a request of a million list items is tens of MiB.
    text.clear();
    constexpr size_t kBlock = 64 * 1024;
    char block[kBlock];
    for (;;) {
        const ssize_t got = ::read(fd, block, kBlock);
        if (got > 0) {
            text.append(block, static_cast<size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            // text keeps whatever arrived before the failure.
            return false;
        }
    }
}

bool WriteAll(int fd, const std::string& text, std::string& error) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put >= 0) {
            // A write may take only part: if 60 of 100 bytes went out, the next call sends the
            // remaining 40 from offset 60.
            written += static_cast<size_t>(put);
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace apihost
