/*
 * Raises the process's soft descriptor limit as far as the hard one allows and reports what is
 * then in force. RaiseDescriptorLimit reads the limits, picks a target, tries to set it, and
 * returns any error in the result rather than throwing it.
 */
#include "server/web/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

namespace web {
namespace {

std::size_t SizeOf(rlim_t value) {
    return value == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(value);
}

// Linux refuses a descriptor limit above fs.nr_open, even under an
// unlimited hard limit.
rlim_t MostDescriptorsOfAProcess() {
    std::ifstream file("/proc/sys/fs/nr_open");
    unsigned long long most = 0;
    if (file >> most && most > 0) return static_cast<rlim_t>(most);
    return 1 << 20;  // the kernel's default
}

}  // namespace

DescriptorLimit RaiseDescriptorLimit() {
    DescriptorLimit result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.raised = tav_support::Status::FromErrno("cannot read the descriptor limit");
        // Here soft stays 0, meaning unknown rather than a real limit.
        return result;
    }
    // An unlimited hard limit gives no usable number, so the kernel's ceiling becomes the target.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? MostDescriptorsOfAProcess() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlimit raised{wanted, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit.rlim_cur = wanted;
        } else {
            result.raised = tav_support::Status::FromErrno("cannot raise the descriptor limit from " +
                                                           std::to_string(limit.rlim_cur) + " to " +
                                                           std::to_string(wanted));
        }
    }
    // After a failed setrlimit, rlim_cur still holds the old value, which remains in force.
    result.soft = SizeOf(limit.rlim_cur);
    return result;
}

}  // namespace web
