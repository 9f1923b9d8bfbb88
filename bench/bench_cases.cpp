/*
 * Supplies the fixed data that drives the benchmarks. A caller picks a row from the table and asks
 * for its "set" parameters in one of three states, while the stored form of state A goes into a
 * settings file beforehand. State A is thus written down twice, as request values and as stored
 * text, and the two must agree, or resending state A would change the file.
 */
#include "bench/bench_cases.h"

namespace tav_bench {
namespace {

constexpr const char* kSecurity = "NIMB.Core.Security.TAV";
constexpr const char* kEmbed = "NIMB.Core.Security.TAV.Embed";
constexpr const char* kProxy = "NIMB.Core.Security.TAV.Proxy";

Json::Value Strings(const std::vector<std::string>& texts) {
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) array.append(text);
    return array;
}

// The six settings of "NIMB.Core.Security.TAV" in API order, with the version
// that introduces each.
struct SecuritySetting {
    const char* apiKey;
    int fromVersion;
    Json::Value defaults, a, b;
};

// For the yes/no settings B equals the default and A is the opposite, while timeout has three
// distinct values. A request for B on an empty root therefore changes the timeout alone, 15 to 31,
// and that is enough to make it write.
std::vector<SecuritySetting> SecuritySettings() {
    return {
        {"timeout", 1, 15, 30, 31},
        {"skip_ip_checking", 1, false, true, false},
        {"enable_csrf_protection", 1, false, true, false},
        {"restart_clean_session", 2, true, false, true},
        {"csp_header_option", 3, true, false, true},
        {"notify_ip_change", 4, false, true, false},
    };
}

// Out of byte order, unlike the stored form in StateASettings, where "*" comes before "h".
const std::vector<std::string> kWhitelistA = {"https://b.example.com", "*.example.org",
                                              "https://a.example.com"};
const std::vector<std::string> kWhitelistB = {"https://c.example.net", "https://a.example.com:8443"};
const std::vector<std::string> kProxiesA = {"192.168.1.0/24", "10.0.0.0/8", "2001:db8::/32"};
const std::vector<std::string> kProxiesB = {"172.16.0.0/12", "fd00::/8"};

}  // namespace

// Built on the first call and kept until the program ends, so pointers to its rows stay valid.
// Positions matter too: the request benchmark takes element 3 as the version 4 "get".
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {1, Api::Security, kSecurity, 1, "get"}, {2, Api::Security, kSecurity, 2, "get"},
        {3, Api::Security, kSecurity, 3, "get"}, {4, Api::Security, kSecurity, 4, "get"},
        {5, Api::Security, kSecurity, 1, "set"}, {6, Api::Security, kSecurity, 2, "set"},
        {7, Api::Security, kSecurity, 3, "set"}, {8, Api::Security, kSecurity, 4, "set"},
        {9, Api::Embed, kEmbed, 1, "get"},       {10, Api::Embed, kEmbed, 1, "set"},
        {11, Api::Proxy, kProxy, 1, "get"},      {12, Api::Proxy, kProxy, 1, "set"},
    };
    return rows;
}

Json::Value SetParams(const Row& row, ParamState state) {
    Json::Value params(Json::objectValue);
    switch (row.api) {
        case Api::Security:
            for (const SecuritySetting& setting : SecuritySettings()) {
                // A version takes its own settings and those of earlier versions: version 2 sends
                // four, version 4 all six.
                if (setting.fromVersion > row.version) continue;
                params[setting.apiKey] = state == ParamState::Defaults ? setting.defaults
                                         : state == ParamState::A      ? setting.a
                                                                       : setting.b;
            }
            break;
        case Api::Embed:
            // False for Defaults and B alike, so on an empty root only the whitelist sets B apart.
            params["enable_block"] = state == ParamState::A;
            params["whitelist"] = state == ParamState::Defaults ? Json::Value(Json::arrayValue)
                                  : state == ParamState::A      ? Strings(kWhitelistA)
                                                                : Strings(kWhitelistB);
            break;
        case Api::Proxy:
            params["proxylist"] = state == ParamState::Defaults ? Json::Value(Json::arrayValue)
                                  : state == ParamState::A      ? Strings(kProxiesA)
                                                                : Strings(kProxiesB);
            break;
    }
    return params;
}

// Stored names differ from the API's: enable_block true becomes check_frame_options "yes". Values
// must need no escaping, since they are written as they stand. The proxy list is not among them.
std::vector<StoredSetting> StateASettings() {
    // The whitelist as it is stored: sorted by bytes, joined with ",".
    return {
        {"tavtimeout", "30"},
        {"skip_checksrcip", "yes"},
        {"enable_nimb_token", "yes"},
        {"restart_clean_session", "no"},
        {"csp_header_option", "no"},
        {"notify_ip_change", "yes"},
        {"check_frame_options", "yes"},
        {"frame_options_built_in_allow_url", "*.example.org,https://a.example.com,https://b.example.com"},
    };
}

}  // namespace tav_bench
