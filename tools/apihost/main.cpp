// apihost: the reference host. Loads modules with dlopen, takes their method
// tables through GetAPITable and serves one request per run, owning the
// request and the response as the web-API host does.
//
// Exit status: 0 a success answer, 1 an error answer, 2 a request that could
// not be served (nothing was called), 3 a handler that let an exception
// escape or did not leave exactly one answer.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/apihost/command_line.h"
#include "tools/apihost/standard_io.h"
#include "tools/loader/module_set.h"
#include "tools/request/serve_call.h"

namespace apihost {
namespace {

enum ExitStatus { kSuccess = 0, kErrorAnswer = 1, kNotServed = 2, kHandlerFault = 3 };

const char kDefaultModule[] = "NIMB.Core.Security.TAV.so";

int NotServed(const std::string& message) {
    std::cerr << "apihost: " << message << "\n";
    return kNotServed;
}

// The folder of this program, from /proc/self/exe; "." when unknown.
std::string ProgramDirectory() {
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return ".";
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// --root, else $NIMB_ROOT when set, else ./var.
std::string RootFor(const CommandLine& commandLine) {
    if (!commandLine.root.empty()) return commandLine.root;
    const char* fromEnvironment = std::getenv("NIMB_ROOT");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return "./var";
}

std::string Describe(const std::string& api, int version, const std::string& method) {
    return api + " " + std::to_string(version) + " " + method;
}

int PrintRows(const tav_loader::MethodTable& table) {
    for (const tav_loader::Row& row : table.Rows()) {
        std::cout << Describe(row.apiName, row.version, row.method) << "\n";
    }
    std::cout << std::flush;
    return kSuccess;
}

int Serve(const CommandLine& commandLine, const tav_loader::MethodTable& table) {
    std::string paramsText = "{}";
    if (commandLine.hasParams) {
        if (commandLine.params == "-") {
            if (!ReadAll(std::cin, paramsText)) return NotServed("cannot read PARAMS from standard input");
        } else {
            paramsText = commandLine.params;
        }
    }
    const tav_request::CallOutcome outcome = tav_request::ServeCall(
        table, commandLine.api, commandLine.version, commandLine.method, std::move(paramsText));
    switch (outcome.status) {
        case tav_request::CallStatus::ParamsRefused:
        case tav_request::CallStatus::NoRow:
            return NotServed(outcome.reason);
        case tav_request::CallStatus::HandlerFault:
            std::cout << outcome.envelope.text << std::flush;
            std::cerr << "apihost: " << outcome.reason << "\n";
            return kHandlerFault;
        case tav_request::CallStatus::SuccessAnswer:
        case tav_request::CallStatus::ErrorAnswer:
            break;
    }
    std::cout << outcome.envelope.text << std::flush;
    return outcome.status == tav_request::CallStatus::SuccessAnswer ? kSuccess : kErrorAnswer;
}

int Run(int argc, const char* const* argv) {
    CommandLine commandLine;
    std::string error;
    if (!ParseCommandLine(argc, argv, commandLine, error)) {
        std::cerr << "apihost: " << error << "\n" << Usage();
        return kNotServed;
    }
    // The host libraries read $NIMB_ROOT at each use.
    ::setenv("NIMB_ROOT", RootFor(commandLine).c_str(), 1);

    std::vector<std::string> paths = commandLine.modules;
    if (paths.empty()) paths.push_back(ProgramDirectory() + "/" + kDefaultModule);
    const std::unique_ptr<tav_loader::ModuleSet> modules = tav_loader::ModuleSet::Open(paths, error);
    if (!modules) return NotServed(error);
    return commandLine.command == CommandLine::Command::List ? PrintRows(modules->Table())
                                                             : Serve(commandLine, modules->Table());
}

}  // namespace
}  // namespace apihost

int main(int argc, char** argv) { return apihost::Run(argc, argv); }
