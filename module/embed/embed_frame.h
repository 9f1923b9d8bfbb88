// Serves "NIMB.Core.Security.TAV.Embed": frame blocking, the whitelist of
// sites that may frame the administration pages, and the CSP rule that
// carries the whitelist to the web server.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "hostapi/settings.h"
#include "hostapi/webapi.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// The name of the CSP rule that carries the embedding whitelist.
extern const std::string IFRAME_WHITELIST;

class EmbedFrame {
public:
    EmbedFrame(NIMB::APIRequest* request, NIMB::APIResponse* response);
    ~EmbedFrame();
    EmbedFrame(const EmbedFrame&) = delete;
    EmbedFrame& operator=(const EmbedFrame&) = delete;

    // The validator of "whitelist": every item a non-empty string without ",".
    static bool IsURLList(const Json::Value& value);
    bool ParseAndValidateParam();
    bool GetEnableBlock() const;
    // Hands restartHttpd to the response; always true.
    bool CheckRestartHttpd() const;
    // Reads a stored whitelist text: every piece a "," ends is an entry, the
    // last piece only when it is not empty.
    static std::vector<std::string> SplitURLList(const std::string& text);
    std::vector<std::string> GetWhitelistVector() const;
    Json::Value GetWhitelistJson() const;
    void Get();
    static std::string JoinURLList(const std::vector<std::string>& list);
    bool SetEnableBlock() const;
    bool SetWhitelist();
    void Set();

private:
    NIMB::APIParameter<bool> enableBlock;
    NIMB::APIParameter<Json::Value> whitelist;
    NIMB::APIRequest* request;
    NIMB::APIResponse* response;
    Json::Value resultData;
    mutable bool restartHttpd;
    mutable NimbConf conf;
};

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
