/*
 * Opens a module in two steps, dlopen and then the GetAPITable lookup, and hands the handle to a
 * LoadedModule only when both succeed. dlerror is cleared before each step, so the text reported
 * belongs to that step.
 */
#include "tools/apihost/module_loader.h"

#include <dlfcn.h>

#include <utility>

namespace apihost {
namespace {

std::string LastDlError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string& error) {
    // A name without a slash would make dlopen search the library path; a
    // module is always named by its file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "cannot load module " + path + ": " + LastDlError();
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, "GetAPITable");
    if (symbol == nullptr) {
        // The message is built before dlclose, which could replace the pending loader error.
        error = "module " + path + " has no GetAPITable: " + LastDlError();
        ::dlclose(handle);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<LoadedModule>(
        new LoadedModule(path, handle, reinterpret_cast<GetTableFunction>(symbol)));
}

LoadedModule::LoadedModule(std::string path, void* handle, GetTableFunction getTable)
    : path_(std::move(path)), handle_(handle), getTable_(getTable) {}

// Open never constructs an object with a null handle, so none is checked for here.
LoadedModule::~LoadedModule() { ::dlclose(handle_); }

}  // namespace apihost
