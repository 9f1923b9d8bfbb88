#include "server/loader/handler_call.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace tav_loader {
namespace {

// The demangled type of the exception being handled. Must be called inside
// a catch block, while the module that threw is still loaded.
std::string CurrentExceptionType() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown exception";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

}  // namespace

HandlerResult CallHandler(APIHandler handler, NIMB::APIRequest* request, NIMB::APIResponse* response) {
    HandlerResult result;
    // The host is the one place where an exception from a module stops: it
    // is reported to the caller, never dropped.
    try {
        handler(request, response);
    } catch (const std::exception& error) {
        result.threw = true;
        result.exception = CurrentExceptionType() + ": " + error.what();
    } catch (...) {
        result.threw = true;
        result.exception = CurrentExceptionType();
    }
    return result;
}

}  // namespace tav_loader
