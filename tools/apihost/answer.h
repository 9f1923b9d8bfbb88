// The answer envelope that apihost prints on standard output, one JSON
// object a request:
//   {"ok": true, "data": DATA}                          (no "data" when null)
//   {"ok": false, "error": {"code": CODE, "detail": D}}  (no "detail" when null)
// with "restart_httpd": true|false beside "ok" when the handler asked.
#pragma once

#include <json/value.h>

#include <string>

#include "platform/webapi/json_request.h"

namespace apihost {

// The envelope of a response holding exactly one outcome, with its newline.
std::string FormatAnswer(const NIMB::RecordingResponse& response);

// The envelope of an error answered by the host itself, when the handler
// left no usable answer.
std::string FormatHostError(int code, const std::string& detail);

// One JSON value on one line, without indentation. Texts keep their bytes:
// bytes that are not UTF-8 go out as they came in.
std::string CompactJson(const Json::Value& value);

}  // namespace apihost
