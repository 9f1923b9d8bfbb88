// apihost: the reference host. Loads modules with dlopen, takes their method
// tables through GetAPITable and serves one request per run, owning the
// request and the response as the web-API host does.
//
// Exit status: 0 a success answer, 1 an error answer, 2 a request that could
// not be served (nothing was called), 3 no answer to rely on: a handler that
// let an exception escape or did not leave exactly one answer, or an answer
// that could not be written.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/apihost/command_line.h"
#include "server/apihost/default_paths.h"
#include "server/apihost/standard_io.h"
#include "server/loader/module_set.h"
#include "server/request/serve_call.h"
#include "server/web/commands.h"
#include "server/web/root_owner.h"
#include "server/web/routing/module_gateway.h"
#include "support/status.h"

namespace apihost {
namespace {

enum ExitStatus { kSuccess = 0, kErrorAnswer = 1, kNotServed = 2, kNoAnswer = 3 };
// serve's own: a start that fails.
const int kServeCannotStart = 1;

void Complain(const std::string& message) { std::cerr << "apihost: " << message << "\n"; }

int NotServed(const std::string& message) {
    Complain(message);
    return kNotServed;
}

// Writes what apihost answers to standard output; a change may already be
// stored, so an answer that does not get out must not look like success.
int Print(const std::string& text, int status) {
    const tav_support::Status written = WriteAll(STDOUT_FILENO, text);
    if (written.ok()) return status;
    Complain("cannot write the answer to standard output: " + written.message());
    return kNoAnswer;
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

// --root, else $NIMB_ROOT when set, else the build's default (./var, or
// the installed root): what a person types wins over what the build chose.
std::string RootFor(const CommandLine& commandLine, const CompiledFolders& folders) {
    if (!commandLine.root.empty()) return commandLine.root;
    const char* fromEnvironment = std::getenv("NIMB_ROOT");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return DefaultRoot(folders);
}

std::string Describe(const std::string& api, int version, const std::string& method) {
    return api + " " + std::to_string(version) + " " + method;
}

int PrintRows(const tav_loader::MethodTable& table) {
    std::string text;
    for (const tav_loader::Row& row : table.Rows())
        text += Describe(row.apiName, row.version, row.method) + "\n";
    return Print(text, kSuccess);
}

// One request, then the process ends: memory it frees is better kept for
// its next allocations than given back, since each page the process touches
// for the first time costs a page fault (on a virtual machine several
// microseconds, far more than writing it). Long blocks (the stored list's
// text, the engine's list, the answer's text, up to 32 MiB, the most glibc
// allows) come from the heap, where a freed one is reused, instead of
// mappings of their own that are given back when freed; and the heap grows
// 16 MiB at a time instead of 128 KiB, with fewer system calls. Neither
// touches memory ahead: the peak stays what the request holds at once.
void TuneAllocatorForOneRequest() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

int Serve(const CommandLine& commandLine, const tav_loader::MethodTable& table) {
    TuneAllocatorForOneRequest();
    std::string paramsText = "{}";
    if (commandLine.hasParams) {
        if (commandLine.params == "-") {
            if (!ReadAll(STDIN_FILENO, paramsText))
                return NotServed("cannot read PARAMS from standard input");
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
            Complain(outcome.reason);
            return Print(outcome.envelope.text, kNoAnswer);
        case tav_request::CallStatus::SuccessAnswer:
            return Print(outcome.envelope.text, kSuccess);
        case tav_request::CallStatus::ErrorAnswer:
            return Print(outcome.envelope.text, kErrorAnswer);
    }
    return kNoAnswer;
}

int Run(int argc, const char* const* argv) {
    // A reader of standard output that went away makes the write fail, and
    // the failure is reported, instead of the signal ending the process
    // without a word after a change was stored.
    ::signal(SIGPIPE, SIG_IGN);
    const tav_support::StatusOr<CommandLine> parsed = ParseCommandLine(argc, argv);
    if (!parsed.ok()) {
        std::cerr << "apihost: " << parsed.status().message() << "\n"
                  << Usage() << "(apihost --help says more)\n";
        return kNotServed;
    }
    const CommandLine& commandLine = *parsed;
    const CompiledFolders folders = CompiledIn();
    if (commandLine.command == CommandLine::Command::Help)
        return Print(Help(DescribeDefaults(folders)), kSuccess);
    // The host libraries read $NIMB_ROOT at each use.
    const std::string root = RootFor(commandLine, folders);
    ::setenv("NIMB_ROOT", root.c_str(), 1);
    // Before anything under the root is read or written, or a module loaded:
    // run as root on a root another account owns, every command is that
    // account's, so nothing it writes becomes unreadable to the service.
    web::SystemProcessIdentity identity;
    const tav_support::StatusOr<std::optional<std::string>> owner = web::BecomeRootOwner(root, identity);
    if (!owner.ok()) {
        Complain(owner.status().message());
        // serve's failure to start is exit 1; the other commands served nothing.
        return commandLine.command == CommandLine::Command::Serve ? kServeCannotStart : kNotServed;
    }
    if (*owner) Complain(**owner);
    if (commandLine.command == CommandLine::Command::Passwd) return web::RunPasswd(commandLine.commandArgs);

    std::vector<std::string> paths = commandLine.modules;
    if (paths.empty()) paths.push_back(DefaultModule(folders, ProgramDirectory()));
    const tav_support::StatusOr<std::unique_ptr<tav_loader::ModuleSet>> opened =
        tav_loader::ModuleSet::Open(paths);
    if (!opened.ok()) return NotServed(opened.status().message());
    const std::unique_ptr<tav_loader::ModuleSet>& modules = *opened;
    if (commandLine.command == CommandLine::Command::Serve) {
        web::ModuleGateway gateway(modules->Table());
        return web::RunServe(commandLine.commandArgs, gateway, DefaultPageDir(folders, ProgramDirectory()));
    }
    return commandLine.command == CommandLine::Command::List ? PrintRows(modules->Table())
                                                             : Serve(commandLine, modules->Table());
}

}  // namespace
}  // namespace apihost

int main(int argc, char** argv) { return apihost::Run(argc, argv); }
