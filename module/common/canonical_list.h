// The canonical form of a list the module stores: the texts of its items in
// ascending byte order, each distinct text once.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// The texts of the items of a JSON array, each read as Json::Value::asString
// reads it (so an array or object item throws), sorted as byte strings (bytes
// compared from the left as unsigned values, a prefix before the longer
// text) with repeats dropped. Equality is exact: same length, same bytes.
std::vector<std::string> CanonicalList(const Json::Value& items);

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
