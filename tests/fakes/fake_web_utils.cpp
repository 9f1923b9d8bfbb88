// The fake WebUtils::StringExplode (hostapi/web_utils.h). The call is recorded
// through the Recorder first:
//   "WebUtils::StringExplode" {text, separator}
// It keeps empty pieces, as the host's does.
#include "hostapi/web_utils.h"
#include "tests/fakes/recorder.h"

namespace WebUtils {

std::vector<std::string> StringExplode(const std::string& text, const std::string& separator) {
    fakes::Host().Enter("WebUtils::StringExplode", {text, separator});
    if (separator.empty()) return {text};
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos;
         start = found + separator.size()) {
        pieces.push_back(text.substr(start, found - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace WebUtils
