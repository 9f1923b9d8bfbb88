/*
 * Stores HttpdSettings as a JSON object and reads it back, with one set of key names for both
 * directions. Save replaces the whole file, and Load checks the type of each value before it hands
 * out settings. Load keeps three outcomes apart: settings, no file yet, and an error for a file
 * that cannot be read or has the wrong shape. StrictestSettings needs no file, so it is there for
 * a caller that gets nothing from Load.
 */
#include "server/nginx/accepted_settings.h"

#include <json/value.h>

#include <utility>
#include <vector>

#include "support/files/file_io.h"
#include "support/json/json_text.h"
#include "support/json/strict_json.h"

namespace httpd {
namespace {

// Only this process reads it; it says what nginx served, nothing secret.
constexpr mode_t kFileMode = 0600;

// These names are the file format: after a rename, Load reports a file written under the old name
// as an error.
const char kProxies[] = "trusted_proxies";
const char kFrameBlocking[] = "frame_blocking";
const char kFrameSources[] = "frame_sources";
const char kCspHeader[] = "csp_header";

Json::Value TextArray(const std::vector<std::string>& texts) {
    // Starting as an array makes an empty list "[]"; a default Json::Value would be null, which
    // ReadTextArray refuses.
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) array.append(text);
    return array;
}

// Appends to texts and may leave it partly filled on false; Load then drops the whole settings
// object.
bool ReadTextArray(const Json::Value& value, std::vector<std::string>& texts) {
    if (!value.isArray()) return false;
    for (const Json::Value& item : value) {
        if (!item.isString()) return false;
        texts.push_back(item.asString());
    }
    return true;
}

}  // namespace

AcceptedSettingsFile::AcceptedSettingsFile(const HttpdPaths& paths)
    : root_(paths.root), path_(paths.httpdDir + "/accepted-settings.json") {}

tav_support::Status AcceptedSettingsFile::Save(const HttpdSettings& settings) const {
    Json::Value kept(Json::objectValue);
    kept[kProxies] = TextArray(settings.trustedProxies);
    kept[kFrameBlocking] = settings.frameBlocking;
    kept[kFrameSources] = TextArray(settings.frameSources);
    kept[kCspHeader] = settings.cspHeader;
    int error = 0;
    if (!tav_support::ReplaceFileAtomically(Rooted(root_, path_), tav_support::JsonText(kept, "") + "\n",
                                            kFileMode, error)) {
        return tav_support::Status::FromErrno("cannot keep the accepted settings in " + path_, error);
    }
    return tav_support::Status::Ok();
}

tav_support::StatusOr<std::optional<HttpdSettings>> AcceptedSettingsFile::Load() const {
    std::string text;
    int error = 0;
    switch (tav_support::ReadWholeFile(Rooted(root_, path_), text, error)) {
        case tav_support::ReadResult::Missing:
            // A missing file is a success with an empty optional, so a first start is not reported
            // as a failure.
            return std::optional<HttpdSettings>();
        case tav_support::ReadResult::Failed:
            return tav_support::Status::FromErrno("cannot read " + path_, error);
        case tav_support::ReadResult::Ok:
            break;
    }
    const tav_support::StatusOr<Json::Value> kept = tav_support::ReadStrictJson(text);
    HttpdSettings settings;
    // The order matters: kept must be ok before it is dereferenced, and an object before it is
    // indexed by key. A missing key reads as null on a const value, so it fails its type test just
    // as a wrong type does.
    const bool shaped = kept.ok() && kept->isObject() && (*kept)[kFrameBlocking].isBool() &&
                        (*kept)[kCspHeader].isBool() &&
                        ReadTextArray((*kept)[kProxies], settings.trustedProxies) &&
                        ReadTextArray((*kept)[kFrameSources], settings.frameSources);
    if (!shaped)
        return tav_support::Status::Error(path_ + " does not hold the settings of an accepted config");
    // Read after the isBool tests because asBool would convert a number instead of refusing it.
    settings.frameBlocking = (*kept)[kFrameBlocking].asBool();
    settings.cspHeader = (*kept)[kCspHeader].asBool();
    return std::optional<HttpdSettings>(std::move(settings));
}

HttpdSettings StrictestSettings() {
    HttpdSettings settings;
    // The fields are set explicitly, so the result does not depend on the defaults of
    // HttpdSettings.
    settings.trustedProxies.clear();
    settings.frameBlocking = true;
    settings.frameSources.clear();
    settings.cspHeader = true;
    return settings;
}

}  // namespace httpd
