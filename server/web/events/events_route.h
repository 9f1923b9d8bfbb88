// GET /events?before=SEQ&limit=N: a page of the event log, newest first,
// each event with its plain name:
//   {"ok":true,"data":{"events":[{"seq","time","id","name","args"}],
//    "next_before":SEQ or null,"skipped_lines":K}}
// next_before is the "before" of the next page (null once no older event is
// left); skipped_lines counts the lines of the log on the way that hold no
// event, which are never shown. A page holds 1 to 500 events, 100 when no
// limit is given. The session rules are the router's; this only reads.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "hostlibs/eventlog/event_reader.h"
#include "server/web/routing/web_message.h"

namespace web {

constexpr std::size_t kDefaultEventsPerPage = 100;
constexpr std::size_t kMaxEventsPerPage = 500;

class EventsRoute {
public:
    explicit EventsRoute(event_log::EventReader reader) : reader_(std::move(reader)) {}

    // The answer to the request target target ("/events" and its query).
    WebResponse Answer(const std::string& target) const;

private:
    event_log::EventReader reader_;
};

// The answer of GET /events from the event log of the root the process
// serves ($NIMB_ROOT at each request, as the log's writer takes it).
std::function<WebResponse(const std::string& target)> EventsPageOfRoot();

}  // namespace web
