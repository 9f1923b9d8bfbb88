// The modules a host serves, loaded in the order given, and the method table
// of all their rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/loader/method_table.h"
#include "server/loader/module_loader.h"
#include "support/status.h"

namespace tav_loader {

class ModuleSet {
public:
    // Loads each file and adds the rows of its table. At the first file that
    // cannot be loaded or whose table is refused, returns a failed Status
    // that says why (naming the file); the modules loaded so far are
    // unloaded again.
    static tav_support::StatusOr<std::unique_ptr<ModuleSet>> Open(const std::vector<std::string>& paths);

    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;

    // Valid while this object lives: its rows point into the modules.
    const MethodTable& Table() const { return table_; }

private:
    ModuleSet() = default;

    // Declared first, so they are unloaded after the table that points
    // into them is gone.
    std::vector<std::unique_ptr<LoadedModule>> modules_;
    MethodTable table_;
};

}  // namespace tav_loader
