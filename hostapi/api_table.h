// The method table through which the host reaches a module.
//
// Ownership: the table and every text it points at belong to the module and
// stay valid for as long as the module is loaded. The host only reads them.
// The request and the response passed to a handler belong to the host for the
// whole call; a handler neither frees them nor keeps them past its return.
#pragma once

namespace NIMB {
class APIRequest;
class APIResponse;
}  // namespace NIMB

extern "C" {

typedef void (*APIHandler)(NIMB::APIRequest* request, NIMB::APIResponse* response);

// One row: API name, version, method and the function that serves them.
// The host reads rows through this declaration, so the fields, their order
// and their types are fixed. A row of all zeros ends the table.
struct APITableEntry {
    const char* apiName;
    int version;
    const char* method;
    APIHandler handler;
};

// Returns the first row of the module's table. Callable any number of times,
// from any thread; always the same pointer; does nothing else.
const APITableEntry* GetAPITable();

}  // extern "C"
