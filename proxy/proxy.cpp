#include "proxy/proxy.h"

#include <syslog.h>

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <boost/sort/spreadsort/string_sort.hpp>
#include <utility>

#include "host/nimbw3.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {
namespace {

// A fresh engine for one read or one write. Should making the shared owner
// throw, boost::shared_ptr deletes the state it was given.
nimbw3::Engine FreshEngine() {
    return nimbw3::Engine(boost::shared_ptr<nimbw3::Engine::Private>(new nimbw3::Engine::Private()));
}

// Ascending unsigned-byte order (std::string's own order), each text once.
// Boost's radix string sort gives that same order, faster than comparisons
// on long lists.
void MakeCanonical(std::vector<std::string>& list) {
    boost::sort::spreadsort::string_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

Proxy::Proxy(NIMB::APIRequest* request, NIMB::APIResponse* response)
    : request(request), response(response), proxyList(), invalidItems(), restartHttpd(false) {}

Proxy::~Proxy() = default;

bool Proxy::IsCIDRList(const Json::Value& value) {
    for (const Json::Value& item : value) {
        if (!item.isString()) return false;
        const std::string text = item.asString();
        if (text.empty() || !nimbw3::Validator::IsCIDRValid(text)) return false;
    }
    return true;
}

bool Proxy::ParseAndValidateParam() {
    proxyList = request->GetAndCheckArray("proxylist", NIMB::APIRequest::PARAM_OPTIONAL, &Proxy::IsCIDRList);
    if (proxyList.IsInvalid()) return false;
    bool valid = true;
    // Every refused item is collected, not only the first, so that the
    // answer names them all.
    for (const Json::Value& item : proxyList.Get()) {
        if (!nimbw3::Validator::IsCIDRValid(item.asString())) {
            invalidItems.append(item);
            valid = false;
        }
    }
    return valid;
}

std::vector<std::string> Proxy::GetProxyListVector() const {
    // The handle is a temporary: it goes as soon as the settings object is
    // built, which keeps the engine state for itself.
    const nimbw3::TAV settings(FreshEngine());
    return settings.GetTrustProxyList();
}

Json::Value Proxy::GetProxyListJson() const {
    Json::Value list(Json::arrayValue);
    for (const std::string& entry : GetProxyListVector()) list.append(Json::Value(entry));
    return list;
}

void Proxy::Get() {
    Json::Value answer(Json::objectValue);
    answer["proxylist"] = GetProxyListJson();
    response->SetSuccess(answer);
}

bool Proxy::SetProxyList() {
    if (!proxyList.IsSet()) return true;
    const std::vector<std::string> current = GetProxyListVector();
    std::vector<std::string> wanted;
    if (!proxyList.IsReset()) {
        const Json::Value& items = proxyList.Get();
        wanted.reserve(items.size());
        for (const Json::Value& item : items) wanted.push_back(item.asString());
        MakeCanonical(wanted);
    }
    // The stored list is compared as read: one stored in another order or
    // with repeats is rewritten in canonical form.
    if (current == wanted) return true;
    {
        nimbw3::TAV settings(FreshEngine());
        if (!settings.SetTrustProxyList(wanted) || !settings.Save()) {
            syslog(LOG_ERR, "%s:%d Failed to save proxylist", "proxy", 98);
            return false;
        }
    }
    restartHttpd = true;
    return true;
}

bool Proxy::CheckRestartHttpd() const {
    response->SetHttpdRestart(restartHttpd);
    return true;
}

void Proxy::Set() {
    if (!ParseAndValidateParam()) {
        response->SetError(3800, invalidItems);
        return;
    }
    if (!SetProxyList()) {
        response->SetError(117, invalidItems);
        return;
    }
    CheckRestartHttpd();
    response->SetSuccess(invalidItems);
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
