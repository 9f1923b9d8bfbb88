// The outcome of one API request, from the handler call to the answer: what
// ServeCall makes, and what every host takes as it is, apihost to choose its
// exit status and the web host to choose its HTTP status (HttpStatusFor in
// server/web/routing/routes.h) and, with a web server in front, whether it
// must follow the stores.
#pragma once

#include <string>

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
    // Of an error answer of the web host: the web server refused the config
    // the set's stores render (HTTP 422).
    bool webServerRefused = false;
    // Of an error answer of the web host: a trial change holds the stores,
    // so no other set may run (HTTP 409).
    bool trialPending = false;
    // Of a refusal or a fault: what went wrong, in one line for a log.
    std::string reason;

    // Whether a handler ran (it answered, or it faulted), so it may have
    // changed the stores.
    bool HandlerRan() const {
        return status == CallStatus::SuccessAnswer || status == CallStatus::ErrorAnswer ||
               status == CallStatus::HandlerFault;
    }
    // Whether the handler asked for a restart of the web server.
    bool RestartAsked() const { return httpdRestartCalled && httpdRestart; }
};

// The error code of the host's own answer to a handler fault.
constexpr int kHostErrorCode = 500;

}  // namespace tav_request
