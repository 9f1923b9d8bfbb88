// The items of a jsoncpp array or object, in the std::map jsoncpp keeps them
// in (Json::Value::ObjectValues, each array item keyed by its index).
//
// jsoncpp keeps that map private, and its public interface makes two steps of
// a long list slow: every way to add an item searches the map first, and the
// only way to the middle of an array is a search per index or a walk from
// the start. Both the module's shared code and the host libraries reach the
// map here, and only here, with the one jsoncpp version whose layout the
// build proves (static_asserts in jsoncpp_items.cpp). With any other version
// JSONCPP_ITEMS_REACHABLE is 0, nothing is declared, and callers take the
// public interface.
#pragma once

#include <json/value.h>
#include <json/version.h>

#if JSONCPP_VERSION_MAJOR == 1 && JSONCPP_VERSION_MINOR == 9 && JSONCPP_VERSION_PATCH == 5
#define JSONCPP_ITEMS_REACHABLE 1
#else
#define JSONCPP_ITEMS_REACHABLE 0
#endif

#if JSONCPP_ITEMS_REACHABLE
namespace tav_support {

using Items = Json::Value::ObjectValues;

// The items of value, which must be a JSON array or object (a null value
// holds no map).
Items& ItemsOf(Json::Value& value);
const Items& ItemsOf(const Json::Value& value);

}  // namespace tav_support
#endif
