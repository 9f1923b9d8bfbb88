#include "server/web/http/descriptor_shortage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/status.h"

namespace web {

namespace {

// Descriptors opened to probe, closed when it ends.
class ProbeDescriptors {
public:
    ProbeDescriptors() = default;
    ~ProbeDescriptors() {
        for (int fd : fds_) ::close(fd);
    }
    ProbeDescriptors(const ProbeDescriptors&) = delete;
    ProbeDescriptors& operator=(const ProbeDescriptors&) = delete;

    // Opens one more; its errno when it cannot.
    int OpenOne() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        fds_.push_back(fd);
        return 0;
    }

private:
    std::vector<int> fds_;
};

}  // namespace

bool DescriptorShortage::Now(std::string& why) {
    ProbeDescriptors probes;
    for (int i = 0; i < kRequestNeeds; ++i) {
        const int error = probes.OpenOne();
        if (error == EMFILE || error == ENFILE) {
            why = tav_support::Status::FromErrno("cannot open a descriptor", error).message();
            return true;
        }
        if (error != 0) return false;  // another cause: not a lack of descriptors
    }
    return false;
}

}  // namespace web
