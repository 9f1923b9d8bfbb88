#include "support/json/jsoncpp_items.h"

#if JSONCPP_ITEMS_REACHABLE

#include <type_traits>
#include <utility>

namespace tav_support {
namespace {

// Access to Json::Value::value_ without naming it where access is checked:
// the names in an explicit instantiation are exempt from access checking
// ([temp.explicit]), and the instantiation defines a friend function that
// hands the member pointer out.
struct ValueHolderTag {};
auto ValueHolderMember(ValueHolderTag);

template <auto Member>
struct ValueHolderAccess {
    friend auto ValueHolderMember(ValueHolderTag) { return Member; }
};
template struct ValueHolderAccess<&Json::Value::value_>;

// The layout relied on: value_ is a union whose member map_ points to the
// ObjectValues of an array or object, and an array's key is made from its
// index.
static_assert(std::is_same_v<
                  decltype((std::declval<Json::Value&>().*ValueHolderMember(ValueHolderTag{})).map_), Items*>,
              "Json::Value::value_.map_ is not the ObjectValues pointer this build was written for");
static_assert(std::is_constructible_v<Items::key_type, Json::ArrayIndex>,
              "an array key of Json::Value::ObjectValues is not made from its index");

}  // namespace

Items& ItemsOf(Json::Value& value) { return *(value.*ValueHolderMember(ValueHolderTag{})).map_; }

const Items& ItemsOf(const Json::Value& value) { return *(value.*ValueHolderMember(ValueHolderTag{})).map_; }

}  // namespace tav_support

#endif
