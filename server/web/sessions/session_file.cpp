#include "server/web/sessions/session_file.h"

#include <utility>

#include "support/files/file_io.h"
#include "support/json/json_text.h"
#include "support/json/strict_json.h"

namespace web {

const char kSessionsFile[] = "var/lib/sessions.json";

namespace {

bool IsDigestText(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool ReadText(const Json::Value& item, const char* name, std::string& out) {
    const Json::Value& value = item[name];
    if (!value.isString()) return false;
    out = value.asString();
    return true;
}

bool ReadTime(const Json::Value& item, const char* name, std::int64_t& out) {
    const Json::Value& value = item[name];
    if (!value.isInt64()) return false;
    out = value.asInt64();
    return true;
}

}  // namespace

std::string FormatSessions(const std::vector<Session>& sessions) {
    Json::Value list(Json::arrayValue);
    for (const Session& session : sessions) {
        Json::Value item(Json::objectValue);
        item["id_sha256"] = session.idDigest;
        item["username"] = session.username;
        item["csrf_token"] = session.csrfToken;
        item["login_address"] = session.loginAddress;
        item["last_address"] = session.lastAddress;
        item["created"] = Json::Int64{session.created};
        item["last_used"] = Json::Int64{session.lastUsed};
        list.append(std::move(item));
    }
    Json::Value root(Json::objectValue);
    root["sessions"] = std::move(list);
    return tav_support::JsonText(root, "") + "\n";
}

bool ParseSessions(const std::string& text, std::vector<Session>& sessions) {
    sessions.clear();
    const tav_support::StatusOr<Json::Value> root = tav_support::ReadStrictJson(text);
    if (!root.ok() || !root->isObject() || !(*root)["sessions"].isArray()) return false;
    std::vector<Session> read;
    for (const Json::Value& item : (*root)["sessions"]) {
        if (!item.isObject()) return false;
        Session session;
        if (!ReadText(item, "id_sha256", session.idDigest) || !IsDigestText(session.idDigest) ||
            !ReadText(item, "username", session.username) ||
            !ReadText(item, "csrf_token", session.csrfToken) ||
            !ReadText(item, "login_address", session.loginAddress) ||
            !ReadText(item, "last_address", session.lastAddress) ||
            !ReadTime(item, "created", session.created) || !ReadTime(item, "last_used", session.lastUsed)) {
            return false;
        }
        read.push_back(std::move(session));
    }
    sessions = std::move(read);
    return true;
}

std::vector<Session> SessionFile::Load(std::string& warning) const {
    std::string text;
    std::vector<Session> sessions;
    int error = 0;
    switch (tav_support::ReadWholeFile(path_, text, error)) {
        case tav_support::ReadResult::Missing:
            return sessions;
        case tav_support::ReadResult::Failed:
            warning = "cannot read " + path_.Display() + " (" +
                      tav_support::FileErrorCategory().message(error) + "); no session is kept from before";
            return sessions;
        case tav_support::ReadResult::Ok:
            break;
    }
    if (!ParseSessions(text, sessions))
        warning = path_.Display() + " is not a sessions file; no session is kept from before";
    return sessions;
}

bool SessionFile::Save(const std::vector<Session>& sessions) const {
    return tav_support::ReplaceFileAtomically(path_, FormatSessions(sessions), 0600);
}

bool SessionFile::Remove() const { return tav_support::RemoveFileDurably(path_); }

}  // namespace web
