// The answer envelope of a request, one JSON object on one line:
//   {"ok": true, "data": DATA}                          (no "data" when null)
//   {"ok": false, "error": {"code": CODE, "detail": D}}  (no "detail" when null)
// with "restart_httpd": true|false beside "ok" when the handler asked.
// Texts keep their bytes: bytes that are not UTF-8 go out as they came in.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "hostlibs/webapi/json_request.h"

namespace tav_request {

struct Envelope {
    std::string text;  // the envelope with its newline
    // Where a member beside "ok" goes: after "ok" and "restart_httpd",
    // before "data" or "error".
    std::size_t besideOk = 0;
};

// The envelope of a response holding exactly one outcome. The text of a
// success's data moves into the envelope (TakeDataText), so a long answer is
// not copied.
Envelope FormatAnswer(NIMB::RecordingResponse& response);

// The envelope of an error answered by the host itself, when the handler
// left no usable answer.
Envelope FormatHostError(int code, const std::string& detail);

// The envelope's text with one more member, "name": value, beside "ok"
// (e.g. a web host's "httpd_reloaded": false); every other byte as it was.
std::string WithMemberBesideOk(const Envelope& envelope, const std::string& name, const Json::Value& value);

}  // namespace tav_request
