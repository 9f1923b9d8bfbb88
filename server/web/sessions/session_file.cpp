/*
 * Turns sessions into JSON text and back, and loads, replaces or removes the file that holds it.
 * Load passes the text through ParseSessions and ReadSession; the first failure on the way goes up
 * with its reason and no session. Only wall times are written, so a loaded Session has no steady
 * times from here. FormatSessions and ReadSession must name the same members, or a saved file
 * would be refused at the next load.
 */
#include "server/web/sessions/session_file.h"

#include <utility>

#include "support/files/file_io.h"
#include "support/json/json_text.h"
#include "support/json/strict_json.h"

namespace web {

const char kSessionsFile[] = "var/lib/sessions.json";

namespace {

// Upper-case digits are refused because Sha256Hex gives lower case and digests are compared as
// text.
bool IsDigestText(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

tav_support::Status Mistyped(const char* name, const char* type) {
    return tav_support::Status::Error(std::string("a session's \"") + name + "\" is not " + type);
}

// JsonCpp gives a null value for a member that is absent, so a missing member fails the type test
// and is reported like a mistyped one. On failure out keeps its value.
tav_support::Status ReadText(const Json::Value& item, const char* name, std::string& out) {
    const Json::Value& value = item[name];
    if (!value.isString()) return Mistyped(name, "a string");
    out = value.asString();
    return tav_support::Status::Ok();
}

tav_support::Status ReadTime(const Json::Value& item, const char* name, std::int64_t& out) {
    const Json::Value& value = item[name];
    // A number with a fraction, such as 1.5, or one beyond the 64-bit range is refused here, not
    // rounded or cut.
    if (!value.isInt64()) return Mistyped(name, "a 64-bit integer");
    out = value.asInt64();
    return tav_support::Status::Ok();
}

tav_support::StatusOr<Session> ReadSession(const Json::Value& item) {
    // This test comes first because JsonCpp does not allow a lookup by name on a value such as a
    // number or an array.
    if (!item.isObject()) return tav_support::Status::Error("a session is not a JSON object");
    Session session;
    // Each member in turn: the first that is missing or mistyped is the
    // reason given.
    tav_support::Status read = ReadText(item, "id_sha256", session.idDigest);
    if (read.ok() && !IsDigestText(session.idDigest))
        read = Mistyped("id_sha256", "64 lower-case hex digits");
    if (read.ok()) read = ReadText(item, "username", session.username);
    if (read.ok()) read = ReadText(item, "csrf_token", session.csrfToken);
    if (read.ok()) read = ReadText(item, "login_address", session.loginAddress);
    if (read.ok()) read = ReadText(item, "last_address", session.lastAddress);
    if (read.ok()) read = ReadTime(item, "created", session.created);
    if (read.ok()) read = ReadTime(item, "last_used", session.lastUsed);
    if (!read.ok()) return read;
    return session;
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
        // Json::Value has constructors for several integer widths; naming Json::Int64 picks the
        // 64-bit one, which ReadTime expects back.
        item["created"] = Json::Int64{session.created};
        item["last_used"] = Json::Int64{session.lastUsed};
        list.append(std::move(item));
    }
    Json::Value root(Json::objectValue);
    root["sessions"] = std::move(list);
    return tav_support::JsonText(root, "") + "\n";
}

tav_support::StatusOr<std::vector<Session>> ParseSessions(const std::string& text) {
    const tav_support::StatusOr<Json::Value> root = tav_support::ReadStrictJson(text);
    if (!root.ok()) return root.status().Prefixed("not JSON");
    // The object test must stand before the lookup. An absent "sessions" is null and fails
    // isArray, while an empty array is valid and gives no sessions.
    if (!root->isObject() || !(*root)["sessions"].isArray())
        return tav_support::Status::Error("not an object with a \"sessions\" array");
    std::vector<Session> sessions;
    for (const Json::Value& item : (*root)["sessions"]) {
        tav_support::StatusOr<Session> session = ReadSession(item);
        // One bad entry refuses the whole text: those already read are dropped with the vector.
        if (!session.ok()) return session.status();
        sessions.push_back(std::move(session).value());
    }
    return sessions;
}

tav_support::StatusOr<std::vector<Session>> SessionFile::Load() const {
    std::string text;
    int error = 0;
    switch (tav_support::ReadWholeFile(path_, text, error)) {
        case tav_support::ReadResult::Missing:
            // The service removes the file when sessions are not kept, so a missing file is an
            // ordinary start and not a failure.
            return std::vector<Session>();
        case tav_support::ReadResult::Failed:
            return tav_support::Status::Error("cannot read " + path_.Display() + " (" +
                                                  tav_support::FileErrorCategory().message(error) + ")",
                                              error);
        case tav_support::ReadResult::Ok:
            break;
    }
    tav_support::StatusOr<std::vector<Session>> sessions = ParseSessions(text);
    if (!sessions.ok()) return sessions.status().Prefixed(path_.Display() + " is not a sessions file");
    return sessions;
}

tav_support::Status SessionFile::Save(const std::vector<Session>& sessions) const {
    int error = 0;
    // Mode 0600 leaves the file to its owner, as the CSRF tokens and addresses in it are stored as
    // they are, not as digests.
    if (tav_support::ReplaceFileAtomically(path_, FormatSessions(sessions), 0600, error))
        return tav_support::Status::Ok();
    return tav_support::Status::Error("cannot write the sessions file " + path_.Display() + ": " +
                                          tav_support::FileErrorCategory().message(error),
                                      error);
}

bool SessionFile::Remove() const { return tav_support::RemoveFileDurably(path_); }

}  // namespace web
