#include "common/json_array.h"

#include <json/version.h>

#include <tuple>
#include <type_traits>
#include <utility>

// The layout this relies on, as jsoncpp 1.9.5 declares it: a private member
// Json::Value::value_, a union whose member map_ points to the public
// Json::Value::ObjectValues (std::map<CZString, Value>) of an array or
// object, with array items keyed by their index. The static_assert below
// proves the member and its type at build time; a version other than this
// one takes plain append.
#if JSONCPP_VERSION_MAJOR == 1 && JSONCPP_VERSION_MINOR == 9 && JSONCPP_VERSION_PATCH == 5
#define TAV_CONSTANT_TIME_APPEND 1
#else
#define TAV_CONSTANT_TIME_APPEND 0
#endif

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

#if TAV_CONSTANT_TIME_APPEND
namespace {

// Access to Json::Value::value_ without naming it where access is checked:
// the names in an explicit instantiation are exempt from access checking
// ([temp.explicit]), and the instantiation defines a friend function that hands
// the member pointer out.
struct ValueHolderTag {};
auto ValueHolderMember(ValueHolderTag);

template <auto Member>
struct ValueHolderAccess {
    friend auto ValueHolderMember(ValueHolderTag) { return Member; }
};
template struct ValueHolderAccess<&Json::Value::value_>;

using Items = Json::Value::ObjectValues;

static_assert(std::is_same_v<
                  decltype((std::declval<Json::Value&>().*ValueHolderMember(ValueHolderTag{})).map_), Items*>,
              "Json::Value::value_.map_ is not the ObjectValues pointer this build was written for");
static_assert(std::is_constructible_v<Items::key_type, Json::ArrayIndex>,
              "an array key of Json::Value::ObjectValues is not made from its index");

Items& ItemsOf(Json::Value& array) { return *(array.*ValueHolderMember(ValueHolderTag{})).map_; }

}  // namespace

const bool kConstantTimeAppend = true;

Json::Value& AppendToArray(Json::Value& array, Json::Value&& item) {
    if (array.type() != Json::arrayValue) return array.append(std::move(item));
    Items& items = ItemsOf(array);
    // size() is the last key plus one: the new key sorts after every key, so
    // the end is the right place and the hint makes the insertion O(1).
    const Json::ArrayIndex index = array.size();
    return items
        .emplace_hint(items.end(), std::piecewise_construct, std::forward_as_tuple(index),
                      std::forward_as_tuple(std::move(item)))
        ->second;
}

#else

const bool kConstantTimeAppend = false;

Json::Value& AppendToArray(Json::Value& array, Json::Value&& item) { return array.append(std::move(item)); }

#endif

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
