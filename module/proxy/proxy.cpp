#include "module/proxy/proxy.h"

#include <syslog.h>

#include <boost/shared_ptr.hpp>
#include <utility>

#include "hostapi/nimbw3.h"
#include "module/common/api_constants.h"
#include "module/common/canonical_list.h"
#include "module/common/json_array.h"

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

// Puts the text of a JSON string into text, reusing its buffer, and returns
// true; false (text untouched) for any other value.
bool ReadText(const Json::Value& item, std::string& text) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!item.getString(&begin, &end)) return false;
    text.assign(begin, end);
    return true;
}

}  // namespace

Proxy::Proxy(NIMB::APIRequest* request, NIMB::APIResponse* response)
    : request(request), response(response), proxyList(), invalidItems(), restartHttpd(false) {}

Proxy::~Proxy() = default;

bool Proxy::IsCIDRList(const Json::Value& value) {
    // One buffer for every item's text: a long list is checked without an
    // allocation per item.
    std::string text;
    for (const Json::Value& item : value) {
        if (!ReadText(item, text)) return false;
        if (text.empty() || !nimbw3::Validator::IsCIDRValid(text)) return false;
    }
    return true;
}

bool Proxy::ParseAndValidateParam() {
    proxyList = request->GetAndCheckArray("proxylist", NIMB::APIRequest::PARAM_OPTIONAL, &Proxy::IsCIDRList);
    if (proxyList.IsInvalid()) return false;
    // Under this project's host the loop below collects nothing: the host
    // runs IsCIDRList on the parameter and reports it invalid (answered
    // above with a null detail) whenever an item would be refused here. It
    // serves the appliance's host, whose validator call may pass a list that
    // IsCIDRValid still refuses item by item; that host's answer then names
    // the refused items. Every refused item is collected, not only the first,
    // so that the answer names them all.
    bool valid = true;
    std::string text;
    for (const Json::Value& item : proxyList.Get()) {
        // A host that skips the validator may hand over a non-string item:
        // it is read as jsoncpp reads it (throwing for an array or object).
        if (!ReadText(item, text)) text = item.asString();
        if (!nimbw3::Validator::IsCIDRValid(text)) {
            AppendToArray(invalidItems, Json::Value(item));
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
    // Each entry's text is let go once the array holds its copy, so a long
    // list is not held twice over.
    std::vector<std::string> entries = GetProxyListVector();
    for (std::string& entry : entries) {
        AppendToArray(list, Json::Value(entry));
        std::string().swap(entry);
    }
    return list;
}

void Proxy::Get() {
    Json::Value answer(Json::objectValue);
    answer["proxylist"] = GetProxyListJson();
    response->SetSuccess(answer);
}

bool Proxy::SetProxyList() {
    if (!proxyList.IsSet()) return true;
    const std::vector<std::string> wanted =
        proxyList.IsReset() ? std::vector<std::string>() : CanonicalList(proxyList.Get());
    // The new list is made before the stored one is read, and the request's
    // array, which it has copied, is let go in between: a long list is then
    // never held three times over (request, new and stored) at once. Nothing
    // after this step reads the parameter.
    proxyList = NIMB::APIParameter<Json::Value>();
    const std::vector<std::string> current = GetProxyListVector();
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
        response->SetError(kErrorInvalidParams, invalidItems);
        return;
    }
    if (!SetProxyList()) {
        response->SetError(kErrorStoreFailed, invalidItems);
        return;
    }
    CheckRestartHttpd();
    response->SetSuccess(invalidItems);
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
