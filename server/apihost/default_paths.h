// Where apihost looks for what its command line does not name: the root, the
// module and the admin page. A plain build finds the module and the page
// beside the program and takes ./var as the root, so a build runs from the
// checkout as it stands; a build for installing compiles fixed folders in
// (CMake's TAV_INSTALL_LAYOUT), so the installed program needs no options.
#pragma once

#include <string>

namespace apihost {

// The folders compiled into this program; each is empty in a plain build.
struct CompiledFolders {
    std::string root;       // the root
    std::string moduleDir;  // the folder of the default module
    std::string pageDir;    // the admin page
};

// The folders of this build.
CompiledFolders CompiledIn();

// The root when neither --root nor $NIMB_ROOT names one: the compiled-in
// root, else ./var.
std::string DefaultRoot(const CompiledFolders& folders);

// The module loaded when no --module is given: the module file in the
// compiled-in folder, else beside the program.
std::string DefaultModule(const CompiledFolders& folders, const std::string& programDirectory);

// The page serve gives nginx when no --www is given: the compiled-in folder,
// else share/www beside the program's folder.
std::string DefaultPageDir(const CompiledFolders& folders, const std::string& programDirectory);

// How --help words each default.
struct DefaultsWording {
    std::string root;
    std::string module;
    std::string page;
};
DefaultsWording DescribeDefaults(const CompiledFolders& folders);

}  // namespace apihost
