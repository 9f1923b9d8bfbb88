/*
 * Opens the modules one by one and merges their tables, so the order of the paths decides which
 * module serves a method that two of them offer.
 */
#include "server/loader/module_set.h"

#include <utility>

namespace tav_loader {

tav_support::StatusOr<std::unique_ptr<ModuleSet>> ModuleSet::Open(const std::vector<std::string>& paths) {
    std::unique_ptr<ModuleSet> set(new ModuleSet());
    for (const std::string& path : paths) {
        tav_support::StatusOr<std::unique_ptr<LoadedModule>> module = LoadedModule::Open(path);
        if (!module.ok()) return module.status();
        const tav_support::Status added = set->table_.AddModuleTable((*module)->Table(), path);
        if (!added.ok()) return added;
        // Reached only when the table was accepted; on an earlier return, the local owners close
        // what was opened.
        set->modules_.push_back(std::move(module).value());
    }
    return set;
}

}  // namespace tav_loader
