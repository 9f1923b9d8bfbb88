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

#include "platform/webapi/json_request.h"
#include "tools/apihost/answer.h"
#include "tools/apihost/command_line.h"
#include "tools/apihost/handler_call.h"
#include "tools/apihost/method_table.h"
#include "tools/apihost/module_loader.h"
#include "tools/apihost/params.h"
#include "tools/web/commands.h"
#include "tools/web/module_gateway.h"

namespace apihost {
namespace {

enum ExitStatus { kSuccess = 0, kErrorAnswer = 1, kNotServed = 2, kHandlerFault = 3 };

// The host's own answer when a handler gives none that can be passed on.
constexpr int kHostErrorCode = 500;

const char kDefaultModule[] = "NIMB.Core.Security.TAV.so";

int NotServed(const std::string& message) {
    std::cerr << "apihost: " << message << "\n";
    return kNotServed;
}

int HandlerFault(const std::string& message) {
    std::cout << FormatHostError(kHostErrorCode, "internal error") << std::flush;
    std::cerr << "apihost: " << message << "\n";
    return kHandlerFault;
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

int PrintRows(const MethodTable& table) {
    for (const Row& row : table.Rows()) {
        std::cout << Describe(row.apiName, row.version, row.method) << "\n";
    }
    std::cout << std::flush;
    return kSuccess;
}

int Serve(const CommandLine& commandLine, const MethodTable& table) {
    Json::Value params;
    {
        // The text goes as soon as it is parsed: with a long list it is as
        // large as the request itself and is not needed while serving.
        std::string paramsText = "{}";
        if (commandLine.hasParams) {
            if (commandLine.params == "-") {
                if (!ReadAll(std::cin, paramsText))
                    return NotServed("cannot read PARAMS from standard input");
            } else {
                paramsText = commandLine.params;
            }
        }
        std::string error;
        if (!ParseParams(paramsText, params, error)) return NotServed(error);
    }

    const Row* row = table.Find(commandLine.api, commandLine.version, commandLine.method);
    const std::string request = Describe(commandLine.api, commandLine.version, commandLine.method);
    if (row == nullptr) return NotServed("no module serves " + request);

    NIMB::JsonRequest jsonRequest(std::move(params));
    NIMB::RecordingResponse response;
    HandlerResult result = CallHandler(row->handler, &jsonRequest, &response);
    if (result.threw) {
        return HandlerFault("the handler of " + request + " let an exception escape: " + result.exception);
    }
    if (response.Outcomes() != 1) {
        return HandlerFault("the handler of " + request + " set " + std::to_string(response.Outcomes()) +
                            " answers instead of exactly one");
    }
    std::cout << FormatAnswer(response) << std::flush;
    return response.IsSuccess() ? kSuccess : kErrorAnswer;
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
    if (commandLine.command == CommandLine::Command::Passwd) return web::RunPasswd(commandLine.commandArgs);

    std::vector<std::string> paths = commandLine.modules;
    if (paths.empty()) paths.push_back(ProgramDirectory() + "/" + kDefaultModule);
    // The modules outlive the table, which points into them.
    std::vector<std::unique_ptr<LoadedModule>> modules;
    MethodTable table;
    for (const std::string& path : paths) {
        std::unique_ptr<LoadedModule> module = LoadedModule::Open(path, error);
        if (!module) return NotServed(error);
        if (!table.AddModuleTable(module->Table(), path, error)) return NotServed(error);
        modules.push_back(std::move(module));
    }
    if (commandLine.command == CommandLine::Command::Serve) {
        web::ModuleGateway gateway(table);
        return web::RunServe(commandLine.commandArgs, gateway);
    }
    return commandLine.command == CommandLine::Command::List ? PrintRows(table) : Serve(commandLine, table);
}

}  // namespace
}  // namespace apihost

int main(int argc, char** argv) { return apihost::Run(argc, argv); }
