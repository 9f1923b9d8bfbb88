/*
 * Parses an event's text id as a hexadecimal number and looks it up in a fixed table, falling back
 * to a formatted number for ids the table lacks.
 */
#include "server/web/events/event_names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace web {
namespace {

struct KnownEvent {
    std::uint32_t id;
    const char* name;
};

const KnownEvent kKnownEvents[] = {
    // The security API's settings, written by the module.
    {0x11B01010, "Session time-out changed"},
    {0x11B01011, "Source address check switched on"},
    {0x11B01012, "Source address check switched off"},
    {0x11B01013, "Address change notices switched on"},
    {0x11B01014, "Address change notices switched off"},
    // The web host's audit trail.
    {0x11B01020, "Client address changed"},
    {0x11B01021, "Login"},
    {0x11B01022, "Login refused"},
    {0x11B01023, "Session ended"},
    {0x11B01024, "Change made"},
    {0x11B01025, "Trial change reverted"},
    {0x11B01026, "Password changed"},
    {0x11B01027, "Unfinished change undone at start"},
    {0x11B01028, "Web server started without the stored settings"},
};

}  // namespace

std::string EventName(const std::string& id) {
    // Base 16 accepts the "0x" prefix, so "0x11B01021" matches the entry "Login". Text without hex
    // digits gives 0.
    const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    for (const KnownEvent& known : kKnownEvents) {
        if (known.id == value) return known.name;
    }
    char text[32];
    // Padding to eight digits makes "0x1F" read "Event 0x0000001F": 16 characters and the
    // terminator, well within the buffer.
    std::snprintf(text, sizeof text, "Event 0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace web
