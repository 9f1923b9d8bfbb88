// Whether the process is out of file descriptors just now. A handler that
// cannot open a file (the stores, the session file, the account) fails the
// same way whatever the cause; asked right after such a failure, this tells
// a lack of descriptors (EMFILE, ENFILE), which passes once connections end,
// from a fault that does not.
#pragma once

#include <string>

namespace web {

class DescriptorShortage {
public:
    // Descriptors a request may need at once: the store it writes, its
    // temporary file and folder, the event log, a lock.
    static constexpr int kRequestNeeds = 8;

    // Whether kRequestNeeds descriptors cannot be opened now; why then names
    // the failing call and its errno. The probes are closed again.
    static bool Now(std::string& why);
};

}  // namespace web
