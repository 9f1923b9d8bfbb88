// The module file as the loader sees it, read with readelf: its soname, the
// five host libraries it needs at load time, and an export list of exactly
// GetAPITable, gTable and the twelve handlers.
#include <cxxabi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/run_program.h"

namespace {

using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAreArray;

// readelf from $PATH (execv does not search it).
std::string FindReadelf() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/readelf";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string Readelf(const std::vector<std::string>& args) {
    static const std::string readelf = FindReadelf();
    if (readelf.empty()) {
        ADD_FAILURE() << "readelf (binutils) is not on PATH";
        return "";
    }
    test_support::ProgramRun run = test_support::RunProgram(readelf, args);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The bracketed values of the dynamic section's entries of one tag, e.g.
// "0x...01 (NEEDED)   Shared library: [libtav.so.6]".
std::vector<std::string> DynamicEntries(const std::string& tag) {
    std::vector<std::string> values;
    const std::regex entry("\\(" + tag + "\\)[^\\[]*\\[([^\\]]*)\\]");
    for (const std::string& line : Lines(Readelf({"-d", "-W", TAV_MODULE_PATH}))) {
        std::smatch match;
        if (std::regex_search(line, match, entry)) values.push_back(match[1]);
    }
    return values;
}

std::string Demangle(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? text.get() : symbol;
}

// The symbols the module defines in its dynamic symbol table, demangled:
// undefined ones (what it takes from other libraries) and local ones left
// out, and a version suffix ("@...") cut off.
std::vector<std::string> DefinedDynamicSymbols() {
    //    Num:    Value          Size Type    Bind   Vis      Ndx Name
    //     12: 0000000000004010   416 OBJECT  GLOBAL DEFAULT   22 gTable
    const std::regex symbol(
        "^\\s*\\d+:\\s+[0-9a-fA-F]+\\s+\\S+\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)");
    std::vector<std::string> names;
    for (const std::string& line : Lines(Readelf({"--dyn-syms", "-W", TAV_MODULE_PATH}))) {
        std::smatch match;
        if (!std::regex_search(line, match, symbol)) continue;
        const std::string bind = match[2], section = match[4];
        std::string name = match[5];
        if (section == "UND" || bind == "LOCAL") continue;
        name = name.substr(0, name.find('@'));
        names.push_back(Demangle(name));
    }
    return names;
}

TEST(ModuleFileTest, TheSonameIsTheModuleName) {
    EXPECT_EQ(std::vector<std::string>{"NIMB.Core.Security.TAV.so"}, DynamicEntries("SONAME"));
}

TEST(ModuleFileTest, TheFiveHostLibrariesAreLoadTimeNeeds) {
    EXPECT_THAT(DynamicEntries("NEEDED"), IsSupersetOf({"libtav.so.6", "libnimbw3.so.6", "libwebapi-TAV5.so",
                                                        "libnimbsdk.so.6", "libnimbcore.so.6"}));
}

TEST(ModuleFileTest, ExportsExactlyTheTableItsAccessorAndTheTwelveHandlers) {
    const std::string args = "(NIMB::APIRequest*, NIMB::APIResponse*)";
    std::vector<std::string> expected{"GetAPITable", "gTable"};
    for (const char* handler : {"Get", "Get_v2", "Get_v3", "Get_v4", "Set", "Set_v2", "Set_v3", "Set_v4",
                                "GetEmbed", "SetEmbed", "GetProxy", "SetProxy"}) {
        expected.push_back(std::string("NIMB::Core::Security::TAV::") + handler + args);
    }
    EXPECT_THAT(DefinedDynamicSymbols(), UnorderedElementsAreArray(expected));
}

}  // namespace
