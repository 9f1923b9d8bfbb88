// apihost's standard input and output: PARAMS read whole, answers written
// whole.
#pragma once

#include <istream>
#include <string>

namespace apihost {

// Reads all of in into text; false when reading failed.
bool ReadAll(std::istream& in, std::string& text);

}  // namespace apihost
