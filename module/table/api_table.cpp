// The method table. Its rows are constant data, complete once the module is
// loaded; the host finds a request's row by API name, version and method.
#include "module/table/handlers.h"

namespace {
constexpr const char* kSecurityApi = "NIMB.Core.Security.TAV";
constexpr const char* kEmbedApi = "NIMB.Core.Security.TAV.Embed";
constexpr const char* kProxyApi = "NIMB.Core.Security.TAV.Proxy";
namespace tav = NIMB::Core::Security::TAV;
}  // namespace

static_assert(sizeof(void*) != 8 || sizeof(APITableEntry) == 32,
              "a row is four fields with nothing else between or after them");

extern "C" {

// One row a line, in the table's order.
// clang-format off
const APITableEntry gTable[13] = {
    {kSecurityApi, 1, "get", &tav::Get},
    {kSecurityApi, 2, "get", &tav::Get_v2},
    {kSecurityApi, 3, "get", &tav::Get_v3},
    {kSecurityApi, 4, "get", &tav::Get_v4},
    {kSecurityApi, 1, "set", &tav::Set},
    {kSecurityApi, 2, "set", &tav::Set_v2},
    {kSecurityApi, 3, "set", &tav::Set_v3},
    {kSecurityApi, 4, "set", &tav::Set_v4},
    {kEmbedApi, 1, "get", &tav::GetEmbed},
    {kEmbedApi, 1, "set", &tav::SetEmbed},
    {kProxyApi, 1, "get", &tav::GetProxy},
    {kProxyApi, 1, "set", &tav::SetProxy},
    {nullptr, 0, nullptr, nullptr},
};
// clang-format on

const APITableEntry* GetAPITable() { return gTable; }

}  // extern "C"
