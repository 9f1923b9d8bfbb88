// Text helpers of the host's web layer.
#pragma once

#include <string>
#include <vector>

namespace WebUtils {
// The pieces of text between the separators, in order.
std::vector<std::string> StringExplode(const std::string& text, const std::string& separator);
}  // namespace WebUtils
