#include "server/loader/module_set.h"

#include <utility>

namespace tav_loader {

std::unique_ptr<ModuleSet> ModuleSet::Open(const std::vector<std::string>& paths, std::string& error) {
    std::unique_ptr<ModuleSet> set(new ModuleSet());
    for (const std::string& path : paths) {
        std::unique_ptr<LoadedModule> module = LoadedModule::Open(path, error);
        if (!module) return nullptr;
        if (!set->table_.AddModuleTable(module->Table(), path, error)) return nullptr;
        set->modules_.push_back(std::move(module));
    }
    return set;
}

}  // namespace tav_loader
