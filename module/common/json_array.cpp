#include "module/common/json_array.h"

#include <tuple>
#include <utility>

#include "support/json/jsoncpp_items.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

#if JSONCPP_ITEMS_REACHABLE

const bool kConstantTimeAppend = true;

Json::Value& AppendToArray(Json::Value& array, Json::Value&& item) {
    if (array.type() != Json::arrayValue) return array.append(std::move(item));
    tav_support::Items& items = tav_support::ItemsOf(array);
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
