#include "server/nginx/stored_settings.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "hostlibs/settings/settings_format.h"
#include "support/files/file_io.h"

namespace httpd {
namespace {

const char kSettingsFile[] = "etc/system.conf";
const char kWhitelistRuleFile[] = "etc/csp/IframeWhitelist.json";
const char kProxiesFile[] = "etc/httpd/trusted_proxies.json";
const char kFrameBlockingKey[] = "check_frame_options";
const char kCspHeaderKey[] = "csp_header_option";

// The file's text; nothing for a missing file. An unreadable one sets error.
std::optional<std::string> ReadStore(const std::string& root, const char* relative, std::string& error) {
    std::string text;
    int failure = 0;
    switch (tav_support::ReadWholeFile({root, relative}, text, failure)) {
        case tav_support::ReadResult::Ok:
            return text;
        case tav_support::ReadResult::Missing:
            return std::nullopt;
        case tav_support::ReadResult::Failed:
            break;
    }
    error = std::string("cannot read ") + relative + ": " + tav_support::FileErrorCategory().message(failure);
    return std::nullopt;
}

// Strict JSON, as the stores write it. Nesting beyond the reader's limit
// throws, which here is one more way of not being the stored shape.
std::optional<Json::Value> ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
    } catch (const Json::Exception&) {
        return std::nullopt;
    }
    return value;
}

// The strings of a JSON array, or nothing when value is another value or
// holds a non-string.
std::optional<std::vector<std::string>> StringArray(const Json::Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json::Value& item : value) {
        if (!item.isString()) return std::nullopt;
        items.push_back(item.asString());
    }
    return items;
}

bool ReadSystemSettings(const std::string& root, HttpdSettings& settings, std::string& error) {
    const std::optional<std::string> text = ReadStore(root, kSettingsFile, error);
    if (!error.empty()) return false;
    const nimb_platform::SettingsMap stored = nimb_platform::ReadSettings(text.value_or(std::string()));
    // As the module reads them: a stored text counts as on only when it is
    // "yes"; an absent key has its default.
    const auto flag = [&stored](const char* key, bool defaultValue) {
        const auto found = stored.find(key);
        return found == stored.end() ? defaultValue : found->second == "yes";
    };
    settings.frameBlocking = flag(kFrameBlockingKey, false);
    settings.cspHeader = flag(kCspHeaderKey, true);
    return true;
}

bool ReadFrameSources(const std::string& root, HttpdSettings& settings, std::string& error) {
    const std::optional<std::string> text = ReadStore(root, kWhitelistRuleFile, error);
    if (!error.empty()) return false;
    if (!text) return true;  // no rule: no site besides the interface itself
    const std::optional<Json::Value> rule = ParseJson(*text);
    std::optional<std::vector<std::string>> sources;
    if (rule && rule->isObject() && (*rule)["rule"].isObject()) {
        sources = StringArray((*rule)["rule"]["frame-ancestors"]);
    }
    if (!sources) {
        error = std::string(kWhitelistRuleFile) + " is not a rule with a \"frame-ancestors\" list of strings";
        return false;
    }
    settings.frameSources = std::move(*sources);
    return true;
}

bool ReadTrustedProxies(const std::string& root, HttpdSettings& settings, std::string& error) {
    const std::optional<std::string> text = ReadStore(root, kProxiesFile, error);
    if (!error.empty()) return false;
    if (!text) return true;
    const std::optional<Json::Value> list = ParseJson(*text);
    std::optional<std::vector<std::string>> proxies;
    if (list) proxies = StringArray(*list);
    if (!proxies) {
        error = std::string(kProxiesFile) + " is not a JSON array of strings";
        return false;
    }
    settings.trustedProxies = std::move(*proxies);
    return true;
}

}  // namespace

StoredSettingsResult ReadStoredSettings(const std::string& root) {
    StoredSettingsResult result;
    HttpdSettings settings;
    if (!ReadSystemSettings(root, settings, result.error)) return result;
    // The sources matter only where a policy carries them, so a rule left
    // behind while blocking is off cannot stop a reload.
    if (settings.frameBlocking && settings.cspHeader && !ReadFrameSources(root, settings, result.error)) {
        return result;
    }
    if (!ReadTrustedProxies(root, settings, result.error)) return result;
    result.settings = std::move(settings);
    return result;
}

}  // namespace httpd
