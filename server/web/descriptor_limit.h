// The descriptors serve may hold. A shell or a service manager usually
// starts a process with a soft RLIMIT_NOFILE of 1,024 under a much larger
// hard one; serve holds a descriptor for each connection, and nginx, its
// child, inherits the limit, so serve takes all the hard limit allows at
// start. A hard limit the operator lowered stays in force.
#pragma once

#include <cstddef>

#include "support/status.h"

namespace web {

struct DescriptorLimit {
    std::size_t soft = 0;                                    // in force afterwards; SIZE_MAX for no limit
    tav_support::Status raised = tav_support::Status::Ok();  // why it could not be raised
};

// Raises the soft descriptor limit to the hard one.
DescriptorLimit RaiseDescriptorLimit();

}  // namespace web
