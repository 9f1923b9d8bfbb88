/*
 * Answers a request for one page of the event log. The query string becomes a PageQuery, the
 * reader fetches that page, and the page is turned into JSON inside the common envelope. A query
 * that breaks a rule ends in a 400 before the log is read, and a failed read ends in a 500. Each
 * request gets a reader of its own, so nothing is carried from one request to the next.
 */
#include "server/web/events/events_route.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hostlibs/eventlog/log_file.h"
#include "server/web/events/event_names.h"
#include "server/web/routing/envelope.h"
#include "server/web/server_log.h"
#include "support/files/root.h"
#include "support/stored_names.h"
#include "support/text/utf8.h"

namespace web {
namespace {

struct PageQuery {
    // Stays empty when the query names no starting point, and is handed to the reader that way.
    std::optional<std::uint64_t> before;
    std::size_t limit = kDefaultEventsPerPage;
    std::string problem;  // why the query is refused; empty when it is not
};

// A plain decimal number without a leading zero, at most max.
bool ParseCount(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    // Twenty digits is the length of the largest 64-bit value, 18446744073709551615. A lone "0"
    // passes here, so callers that need at least 1 test for it themselves.
    if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value can neither pass max nor wrap around. With max 500
        // and value 50, a next digit 0 gives (500 - 0) / 10 = 50 and is accepted; a next digit 1
        // gives 499 / 10 = 49 and is refused.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Stops at the first problem and returns it with limit 0, a limit that Answer never passes on
// because it looks at problem first. A target without a query yields the defaults.
PageQuery ReadQuery(const std::string& target) {
    PageQuery query;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) return query;
    const std::string text = target.substr(mark + 1);
    bool sawBefore = false;
    bool sawLimit = false;
    // begin may equal the text's size, which covers an empty last piece as in "limit=5&". The last
    // piece sets begin to one past the size, and that ends the loop.
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('&', begin);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(begin, end - begin);
        begin = end + 1;
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        // Without "=", the whole piece is the name and the value is empty, so a bare "limit" fails
        // in ParseCount and is refused.
        const std::string name = pair.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        std::uint64_t number = 0;
        if (name == "limit") {
            if (sawLimit) return {std::nullopt, 0, "limit is given twice"};
            sawLimit = true;
            if (!ParseCount(value, kMaxEventsPerPage, number) || number == 0) {
                return {std::nullopt, 0,
                        "limit must be a whole number from 1 to " + std::to_string(kMaxEventsPerPage)};
            }
            query.limit = static_cast<std::size_t>(number);
        } else if (name == "before") {
            if (sawBefore) return {std::nullopt, 0, "before is given twice"};
            sawBefore = true;
            if (!ParseCount(value, UINT64_MAX, number) || number == 0) {
                return {std::nullopt, 0, "before must be an event's seq, a whole number from 1"};
            }
            query.before = number;
        } else {
            // The name is the client's: escaped, so that the answer stays UTF-8.
            return {std::nullopt, 0,
                    "unknown parameter \"" + tav_support::EscapedForMessage(name) +
                        "\"; /events takes before and limit"};
        }
    }
    return query;
}

WebResponse Json(int status, std::string body) {
    WebResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    // The same target gives different events once the log grows, so no cache may keep an answer.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::move(body);
    return response;
}

Json::Value PageData(const event_log::EventPage& page) {
    Json::Value events(Json::arrayValue);
    for (const event_log::StoredEvent& stored : page.events) {
        Json::Value event(Json::objectValue);
        event["seq"] = Json::UInt64(stored.sequence);
        event["time"] = tav_support::WithReplacementCharacters(stored.time);
        event["id"] = stored.id;
        event["name"] = EventName(stored.id);
        Json::Value args(Json::arrayValue);
        for (const std::string& arg : stored.args) args.append(tav_support::WithReplacementCharacters(arg));
        event["args"] = args;
        events.append(event);
    }
    Json::Value data(Json::objectValue);
    data["events"] = events;
    data["next_before"] =
        page.nextBefore.has_value() ? Json::Value(Json::UInt64(*page.nextBefore)) : Json::Value();
    data["skipped_lines"] = Json::UInt64(page.skippedLines);
    return data;
}

}  // namespace

WebResponse EventsRoute::Answer(const std::string& target) const {
    const PageQuery query = ReadQuery(target);
    if (!query.problem.empty()) return Json(400, ErrorBody(400, query.problem));
    const tav_support::StatusOr<event_log::EventPage> page = reader_.Page(query.before, query.limit);
    if (!page.ok()) {
        // The reader's own message goes to the server's log only; the client gets a fixed
        // sentence.
        LogLine("GET /events: " + page.status().message());
        return Json(500, ErrorBody(500, "the event log cannot be read"));
    }
    return Json(200, SuccessBody(PageData(*page)));
}

std::function<WebResponse(const std::string& target)> EventsPageOfRoot() {
    return [](const std::string& target) {
        // Built inside the lambda, so the path is worked out anew for each request rather than
        // once when the handler is made.
        const EventsRoute route(event_log::EventReader(
            tav_support::UnderRoot(tav_support::stored::kEventLogFile), event_log::Rotation().keptFiles));
        return route.Answer(target);
    };
}

}  // namespace web
