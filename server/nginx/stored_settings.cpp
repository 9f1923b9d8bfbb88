#include "server/nginx/stored_settings.h"

#include <optional>
#include <utility>
#include <vector>

#include "hostlibs/csp/rule_text.h"
#include "hostlibs/engine/list_text.h"
#include "hostlibs/settings/settings_format.h"
#include "support/files/file_io.h"
#include "support/stored_names.h"

namespace httpd {
namespace {

namespace stored = tav_support::stored;

// The file's text; nothing for a missing file.
tav_support::StatusOr<std::optional<std::string>> ReadStore(const std::string& root,
                                                            const std::string& relative) {
    std::string text;
    int failure = 0;
    switch (tav_support::ReadWholeFile({root, relative}, text, failure)) {
        case tav_support::ReadResult::Ok:
            return std::optional<std::string>(std::move(text));
        case tav_support::ReadResult::Missing:
            return std::optional<std::string>();
        case tav_support::ReadResult::Failed:
            break;
    }
    return tav_support::Status::Error(
        "cannot read " + relative + ": " + tav_support::FileErrorCategory().message(failure), failure);
}

// Every item goes on to the renderer, which refuses what nginx may not take
// and so keeps the running config; the engine's own validator would drop a
// hand-edited list silently.
bool AnyItem(const std::string&) { return true; }

tav_support::Status ReadSystemSettings(const std::string& root, HttpdSettings& settings) {
    const tav_support::StatusOr<std::optional<std::string>> text = ReadStore(root, stored::kSettingsFile);
    if (!text.ok()) return text.status();
    const nimb_platform::SettingsMap values = nimb_platform::ReadSettings(text->value_or(std::string()));
    // As the module reads them: a stored text counts as on only when it is
    // "yes"; an absent key has its default.
    const auto flag = [&values](const char* key, bool defaultValue) {
        const auto found = values.find(key);
        return found == values.end() ? defaultValue : found->second == stored::kYes;
    };
    settings.frameBlocking = flag(stored::kFrameBlockingKey, false);
    settings.cspHeader = flag(stored::kCspHeaderKey, true);
    return tav_support::Status::Ok();
}

tav_support::Status ReadFrameSources(const std::string& root, HttpdSettings& settings) {
    const std::string file = stored::RuleFile(stored::kWhitelistRule);
    const tav_support::StatusOr<std::optional<std::string>> text = ReadStore(root, file);
    if (!text.ok()) return text.status();
    if (!text->has_value())
        return tav_support::Status::Ok();  // no rule: no site besides the interface itself
    const tav_support::StatusOr<Json::Value> rule = NIMB::TAV::rule_text::ReadRule(**text);
    tav_support::StatusOr<std::vector<std::string>> sources =
        rule.ok() ? NIMB::TAV::rule_text::DirectiveSources(*rule, stored::kFrameAncestorsDirective)
                  : tav_support::StatusOr<std::vector<std::string>>(rule.status());
    if (!sources.ok()) {
        return tav_support::Status::Error(file + " is not a rule with a \"" +
                                          stored::kFrameAncestorsDirective + "\" list of strings (" +
                                          sources.status().message() + ")");
    }
    settings.frameSources = std::move(sources).value();
    return tav_support::Status::Ok();
}

tav_support::Status ReadTrustedProxies(const std::string& root, HttpdSettings& settings) {
    const tav_support::StatusOr<std::optional<std::string>> text =
        ReadStore(root, stored::kTrustedProxiesFile);
    if (!text.ok()) return text.status();
    if (!text->has_value()) return tav_support::Status::Ok();
    std::optional<std::vector<std::string>> proxies = nimbw3::list_text::ReadList(**text, &AnyItem);
    if (!proxies) {
        return tav_support::Status::Error(std::string(stored::kTrustedProxiesFile) +
                                          " is not a JSON array of strings");
    }
    settings.trustedProxies = std::move(*proxies);
    return tav_support::Status::Ok();
}

}  // namespace

tav_support::StatusOr<HttpdSettings> ReadStoredSettings(const std::string& root) {
    HttpdSettings settings;
    tav_support::Status read = ReadSystemSettings(root, settings);
    if (!read.ok()) return read;
    // The sources matter only where a policy carries them, so a rule left
    // behind while blocking is off cannot stop a reload.
    if (settings.frameBlocking && settings.cspHeader) {
        read = ReadFrameSources(root, settings);
        if (!read.ok()) return read;
    }
    read = ReadTrustedProxies(root, settings);
    if (!read.ok()) return read;
    return settings;
}

}  // namespace httpd
