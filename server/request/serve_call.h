// The one path from a request (API, version, method and the text of its
// parameters) to a handler call and its answer envelope. Every host program
// serves requests through it, so they parse, refuse and answer alike.
#pragma once

#include <string>

#include "server/loader/method_table.h"
#include "server/request/envelope.h"

namespace tav_request {

enum class CallStatus {
    SuccessAnswer,  // the handler answered success
    ErrorAnswer,    // the handler answered an error
    ParamsRefused,  // the text is not one JSON object; nothing was called
    NoRow,          // no row serves the API, version and method; nothing was called
    HandlerFault,   // an exception escaped, or the handler left no answer or several
};

struct CallOutcome {
    CallStatus status = CallStatus::NoRow;
    // The envelope as `apihost call` prints it: the handler's answer, or the
    // host's own error for a handler fault. Empty when nothing was called.
    Envelope envelope;
    // Of an error answer: the module's error code (0 otherwise).
    int errorCode = 0;
    // Of an answer: whether the handler called SetHttpdRestart, and the flag
    // it gave last.
    bool httpdRestartCalled = false;
    bool httpdRestart = false;
    // Of a refusal or a fault: what went wrong, in one line for a log.
    std::string reason;
};

// The error code of the host's own answer to a handler fault.
constexpr int kHostErrorCode = 500;

// Parses paramsText, finds the first row for api, version and method, and
// calls its handler on a request and a response of its own. The string items
// of the parameters' arrays borrow paramsText, which is kept until the answer
// is written and then let go: pass it with std::move when the caller no
// longer needs it. Whatever the handler
// throws is caught and becomes a HandlerFault; only a failed allocation of
// the host's own (std::bad_alloc) passes on.
CallOutcome ServeCall(const tav_loader::MethodTable& table, const std::string& api, int version,
                      const std::string& method, std::string paramsText);

}  // namespace tav_request
