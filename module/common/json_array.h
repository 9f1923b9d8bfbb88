// Appending to a JSON array at its end in constant time.
//
// jsoncpp keeps an array as a std::map from index to item, and every public
// way to add an item (append, operator[], resize) searches that map first:
// building an array of a million items costs a million searches of twenty
// key comparisons each, each one a call into the library. This appends with
// the map's end as the insertion hint, which is the same insertion without
// the search. It needs the map, which jsoncpp keeps private, so it is used
// only with the jsoncpp version whose layout the build checks
// (kConstantTimeAppend); with any other version it is plain append.
#pragma once

#include <json/value.h>

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// Whether AppendToArray takes the constant-time path with this build's
// jsoncpp.
extern const bool kConstantTimeAppend;

// Appends item at the end of array, a JSON array or null (which becomes an
// empty array first, as with append), and returns the stored item. The array
// is the same as after array.append(std::move(item)).
Json::Value& AppendToArray(Json::Value& array, Json::Value&& item);

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
