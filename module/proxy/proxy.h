// Serves "NIMB.Core.Security.TAV.Proxy": the web server's trusted proxies.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "hostapi/webapi.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

class Proxy {
public:
    Proxy(NIMB::APIRequest* request, NIMB::APIResponse* response);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // The validator of "proxylist": every item a string the engine accepts.
    static bool IsCIDRList(const Json::Value& value);
    bool ParseAndValidateParam();
    // Read through a fresh engine, in stored order.
    std::vector<std::string> GetProxyListVector() const;
    Json::Value GetProxyListJson() const;
    void Get();
    bool SetProxyList();
    // Hands restartHttpd to the response; always true.
    bool CheckRestartHttpd() const;
    void Set();

private:
    NIMB::APIRequest* request;
    NIMB::APIResponse* response;
    NIMB::APIParameter<Json::Value> proxyList;
    Json::Value invalidItems;
    bool restartHttpd;
};

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
