/*
 * Opens a module file, finds its table function and ties the dlopen handle to an object whose
 * destructor closes it.
 */
#include "server/loader/module_loader.h"

#include <dlfcn.h>

namespace tav_loader {
namespace {

// dlerror hands out its text once and then forgets it, so this is called once per failure, before
// any other dl call.
std::string LastDlError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

}  // namespace

tav_support::StatusOr<std::unique_ptr<LoadedModule>> LoadedModule::Open(const std::string& path) {
    // A name without a slash would make dlopen search the library path; a
    // module is always named by its file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    // With RTLD_NOW an unresolved function fails here, with a reason, and not later in the middle
    // of a request.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return tav_support::Status::Error("cannot load module " + path + ": " + LastDlError());
    ::dlerror();
    void* symbol = ::dlsym(handle, "GetAPITable");
    if (symbol == nullptr) {
        // The reason is built before dlclose, which may replace the pending error text.
        const std::string reason = "module " + path + " has no GetAPITable: " + LastDlError();
        ::dlclose(handle);
        return tav_support::Status::Error(reason);
    }
    return std::unique_ptr<LoadedModule>(
        new LoadedModule(handle, reinterpret_cast<GetTableFunction>(symbol)));
}

LoadedModule::LoadedModule(void* handle, GetTableFunction getTable) : handle_(handle), getTable_(getTable) {}

LoadedModule::~LoadedModule() { ::dlclose(handle_); }

void* LoadedModule::Symbol(const std::string& name) const { return ::dlsym(handle_, name.c_str()); }

}  // namespace tav_loader
