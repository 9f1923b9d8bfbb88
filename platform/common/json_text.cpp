#include "platform/common/json_text.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

namespace nimb_platform {

std::string JsonText(const Json::Value& value, const std::string& indentation) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    out.exceptions(std::ios::badbit | std::ios::failbit);
    writer->write(value, &out);
    return out.str();
}

}  // namespace nimb_platform
