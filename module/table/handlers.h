// The module's entry handlers, one per row of its method table.
#pragma once

#include "hostapi/api_table.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// Declares the functions whose addresses fill the method table, all with the same parameters and
// no result, so that success and failure are both reported through response.
void Get(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Get_v2(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Get_v3(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Get_v4(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Set(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Set_v2(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Set_v3(NIMB::APIRequest* request, NIMB::APIResponse* response);
void Set_v4(NIMB::APIRequest* request, NIMB::APIResponse* response);
void GetEmbed(NIMB::APIRequest* request, NIMB::APIResponse* response);
void SetEmbed(NIMB::APIRequest* request, NIMB::APIResponse* response);
void GetProxy(NIMB::APIRequest* request, NIMB::APIResponse* response);
void SetProxy(NIMB::APIRequest* request, NIMB::APIResponse* response);

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

extern "C" {
// Twelve handler rows and a closing row of nulls. Without this extern declaration the const
// definition of the table would have internal linkage and be invisible to other files.
extern const APITableEntry gTable[13];
}
