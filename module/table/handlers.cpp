// Each handler builds its row's object on its own stack, calls the row's
// operation and lets the object go; an exception passes through untouched.
#include "module/table/handlers.h"

#include "module/embed/embed_frame.h"
#include "module/proxy/proxy.h"
#include "module/security/tav_security.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// Adapts the one function signature that the method table holds to calls on the three API classes.
// A handler receives no version argument, so the number is fixed in each body, and the row that
// points to the handler must name the same version. The plain Get and Set use the overloads
// without an argument, which stand for version 1. Nothing is kept between requests: the answer
// leaves through response before the object goes.
void Get(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Get();
}
void Get_v2(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Get(2);
}
void Get_v3(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Get(3);
}
void Get_v4(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Get(4);
}
void Set(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Set();
}
// With 2, a csp_header_option in the request is still validated but not applied.
void Set_v2(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Set(2);
}
void Set_v3(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Set(3);
}
void Set_v4(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    TAVSecurity object(request, response);
    object.Set(4);
}
// The embed and proxy APIs have a single version in the table, so their operations take no number.
void GetEmbed(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    EmbedFrame object(request, response);
    object.Get();
}
void SetEmbed(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    EmbedFrame object(request, response);
    object.Set();
}
void GetProxy(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    Proxy object(request, response);
    object.Get();
}
void SetProxy(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    Proxy object(request, response);
    object.Set();
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
