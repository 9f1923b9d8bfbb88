// The one object the module builds at load time; destroyed at unload.
#include "module/handlers.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

const std::string IFRAME_WHITELIST = "IframeWhitelist";

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
