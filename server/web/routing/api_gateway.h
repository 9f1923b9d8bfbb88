// The one way the web host reaches the modules: an API request (name,
// version, method and the PARAMS text) in, the answer of the handler out.
// The real gateway serves from the loaded modules' method tables, exactly
// as "apihost call" does; router tests pass a fake.
#pragma once

#include <cstddef>
#include <string>

namespace web {

struct ApiCallResult {
    enum class Kind {
        Success,       // the handler answered success
        ErrorAnswer,   // the handler answered an error
        BadParams,     // PARAMS is not one JSON object: no handler called
        NoSuchRow,     // no module serves api, version and method
        HandlerFault,  // an exception escaped, or not exactly one answer
    };
    Kind kind = Kind::NoSuchRow;
    // The envelope, as "apihost call" prints it, for Success, ErrorAnswer
    // and HandlerFault (the host's own error then).
    std::string envelope;
    // Where in envelope a member beside "ok" goes (after "ok" and
    // "restart_httpd"), as tav_request::Envelope gives it.
    std::size_t besideOk = 0;
    int errorCode = 0;          // of an ErrorAnswer
    bool restartHttpd = false;  // the handler asked for a web server restart
    std::string reason;         // why, for BadParams, NoSuchRow, HandlerFault
};

class ApiGateway {
public:
    virtual ~ApiGateway() = default;
    // Called from several threads at once, each call with its own request
    // and response objects.
    virtual ApiCallResult Call(const std::string& api, int version, const std::string& method,
                               std::string paramsText) = 0;
};

}  // namespace web
