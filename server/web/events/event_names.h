// What each event of the log means, in plain words, for the page that
// shows the log.
#pragma once

#include <string>

namespace web {

// The plain name of the event with the id text id ("0x11B01010"): the
// module's events and the web host's own; any other id reads
// "Event 0x...". id holds "0x" and one to eight hex digits.
std::string EventName(const std::string& id);

}  // namespace web
