// The answer envelope of a request, one JSON object on one line:
//   {"ok": true, "data": DATA}                          (no "data" when null)
//   {"ok": false, "error": {"code": CODE, "detail": D}}  (no "detail" when null)
// with "restart_httpd": true|false beside "ok" when the handler asked.
// Texts keep their bytes: bytes that are not UTF-8 go out as they came in,
// except in the host's own error, whose detail is always UTF-8.
// This is the one writer of the envelope: the module's answers (ServeCall),
// the host's own error for a handler fault, and the web host's own answers
// all come out of it, so they agree byte for byte.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace tav_request {

struct Envelope {
    std::string text;  // the envelope with its newline
    // Where a member beside "ok" goes: after "ok" and "restart_httpd",
    // before "data" or "error".
    std::size_t besideOk = 0;
};

// Whether "restart_httpd" stands beside "ok", and with which value.
enum class RestartMember { Absent, False, True };

// A success whose data is dataText, the compact JSON text of the data
// (empty: the data is null and "data" is left out). The envelope is put
// around dataText's own buffer, so a long answer is not copied.
Envelope SuccessEnvelope(RestartMember restart, std::string dataText);

// An error; detailText is the compact JSON text of its detail, or null when
// the detail is null.
Envelope ErrorEnvelope(RestartMember restart, int code, const std::string* detailText);

// The host's own answers, which no handler gave: a success with data, and
// an error whose detail is one text (a detail that is not well-formed UTF-8
// goes out with its control bytes, backslashes and stray bytes as \xHH).
Envelope FormatHostSuccess(const Json::Value& data);
Envelope FormatHostError(int code, const std::string& detail);

// The envelope with one more member, "name": value, beside "ok" (e.g. the web
// host's "refused_params" or a trial's "trial"); every other byte as it was.
Envelope WithMemberBesideOk(const Envelope& envelope, const std::string& name, const Json::Value& value);

}  // namespace tav_request
