/*
 * Chooses the default state root, module file and page folder: a compiled-in folder wins, and an
 * empty one falls back to ./var or to a place relative to the program's directory.
 * DescribeDefaults words the same choices for the help text, so a fallback changed in one place
 * must change in both.
 */
#include "server/apihost/default_paths.h"

#include <filesystem>

namespace apihost {
namespace {

const char kModuleFile[] = "NIMB.Core.Security.TAV.so";

}  // namespace

// The build gives these as compile definitions only to a program built for
// installing.
CompiledFolders CompiledIn() {
    CompiledFolders folders;
#ifdef TAV_COMPILED_ROOT
    folders.root = TAV_COMPILED_ROOT;
#endif
#ifdef TAV_COMPILED_MODULE_DIR
    folders.moduleDir = TAV_COMPILED_MODULE_DIR;
#endif
#ifdef TAV_COMPILED_PAGE_DIR
    folders.pageDir = TAV_COMPILED_PAGE_DIR;
#endif
    return folders;
}

std::string DefaultRoot(const CompiledFolders& folders) {
    return folders.root.empty() ? "./var" : folders.root;
}

std::string DefaultModule(const CompiledFolders& folders, const std::string& programDirectory) {
    const std::string& folder = folders.moduleDir.empty() ? programDirectory : folders.moduleDir;
    return (std::filesystem::path(folder) / kModuleFile).string();
}

std::string DefaultPageDir(const CompiledFolders& folders, const std::string& programDirectory) {
    if (!folders.pageDir.empty()) return folders.pageDir;
    return (std::filesystem::path(programDirectory) / ".." / "share" / "www").lexically_normal().string();
}

DefaultsWording DescribeDefaults(const CompiledFolders& folders) {
    DefaultsWording wording;
    wording.root = folders.root.empty() ? "./var of the current folder" : folders.root;
    // The empty program directory is never used, as moduleDir is set in that branch.
    wording.module =
        folders.moduleDir.empty() ? std::string(kModuleFile) + " beside apihost" : DefaultModule(folders, "");
    wording.page = folders.pageDir.empty() ? "share/www beside apihost's folder" : folders.pageDir;
    return wording;
}

}  // namespace apihost
