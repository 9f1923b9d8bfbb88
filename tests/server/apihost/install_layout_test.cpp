// apihost built with its folders compiled in, as the installed one is
// (TAV_INSTALL_LAYOUT): here a build of it whose root is a folder of the
// test's build and whose module folder is the built module's, run from a
// folder that holds no module. It must act on the compiled-in root when
// neither --root nor $NIMB_ROOT names one, let both win over it, load the
// module from the compiled-in folder and name each default in --help, while
// the checkout's apihost keeps ./var and the module beside itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/stored_names.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

using tav_support::stored::kSettingsFile;
using test_support::ProgramRun;
using test_support::RunProgram;
using test_support::TempRoot;

std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// Sets $NIMB_ROOT (or removes it, given nullopt) for the object's lifetime.
class ScopedRootEnv {
public:
    explicit ScopedRootEnv(const std::optional<std::string>& value) {
        const char* old = std::getenv("NIMB_ROOT");
        if (old != nullptr) old_ = old;
        if (value) {
            ::setenv("NIMB_ROOT", value->c_str(), 1);
        } else {
            ::unsetenv("NIMB_ROOT");
        }
    }
    ~ScopedRootEnv() {
        if (old_) {
            ::setenv("NIMB_ROOT", old_->c_str(), 1);
        } else {
            ::unsetenv("NIMB_ROOT");
        }
    }
    ScopedRootEnv(const ScopedRootEnv&) = delete;
    ScopedRootEnv& operator=(const ScopedRootEnv&) = delete;

private:
    std::optional<std::string> old_;
};

// The compiled-in root, made empty for one test and removed after it (only
// one test uses it, so no two runs share it).
class CompiledRoot {
public:
    CompiledRoot() {
        std::filesystem::remove_all(LAYOUT_ROOT);
        std::filesystem::create_directories(LAYOUT_ROOT);
    }
    ~CompiledRoot() {
        std::error_code ignored;  // a leftover is removed by the next run
        std::filesystem::remove_all(LAYOUT_ROOT, ignored);
    }
    CompiledRoot(const CompiledRoot&) = delete;
    CompiledRoot& operator=(const CompiledRoot&) = delete;

    bool HasSettings() const {
        return std::filesystem::exists(std::string(LAYOUT_ROOT) + "/" + kSettingsFile);
    }
};

TEST(InstallLayoutTest, RootIsTheOptionElseTheEnvironmentElseTheCompiledInRoot) {
    const CompiledRoot compiled;
    enum class Lands { Compiled, Environment, Option };
    struct RootCase {
        const char* name;
        bool environmentSet;
        const char* environment;  // when set
        bool option;              // --root OPTION_ROOT
        Lands lands;
    };
    const RootCase cases[] = {
        {"neither names a root", false, "", false, Lands::Compiled},
        {"$NIMB_ROOT empty", true, "", false, Lands::Compiled},
        {"$NIMB_ROOT alone", true, "ENV", false, Lands::Environment},
        {"--root alone", false, "", true, Lands::Option},
        {"--root and $NIMB_ROOT", true, "ENV", true, Lands::Option},
    };
    int timeout = 20;
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRoot environmentRoot;
        const TempRoot optionRoot;
        std::optional<std::string> environment;
        if (c.environmentSet) environment = std::string(c.environment) == "ENV" ? environmentRoot.Path() : "";
        const ScopedRootEnv scoped(environment);
        std::vector<std::string> args;
        if (c.option) args = {"--root", optionRoot.Path()};
        const std::string params = "{\"timeout\": " + std::to_string(++timeout) + "}";
        for (const char* word : {"call", "NIMB.Core.Security.TAV", "4", "set"}) args.push_back(word);
        args.push_back(params);

        const ProgramRun set = RunProgram(LAYOUT_APIHOST, args);
        ASSERT_EQ(set.exitCode, 0) << Describe(set);

        EXPECT_EQ(environmentRoot.Exists(kSettingsFile), c.lands == Lands::Environment);
        EXPECT_EQ(optionRoot.Exists(kSettingsFile), c.lands == Lands::Option);
        EXPECT_EQ(compiled.HasSettings(), c.lands == Lands::Compiled);
        // The value went where the settings file appeared: a get there reads it.
        const std::string where = c.lands == Lands::Compiled      ? std::string(LAYOUT_ROOT)
                                  : c.lands == Lands::Environment ? environmentRoot.Path()
                                                                  : optionRoot.Path();
        const ProgramRun get =
            RunProgram(LAYOUT_APIHOST, {"--root", where, "call", "NIMB.Core.Security.TAV", "4", "get"});
        ASSERT_EQ(get.exitCode, 0) << Describe(get);
        EXPECT_EQ(get.Answer()["data"]["timeout"].asInt(), timeout) << get.out;
        if (c.lands == Lands::Compiled)
            std::filesystem::remove(std::string(LAYOUT_ROOT) + "/" + kSettingsFile);
    }
}

TEST(InstallLayoutTest, LoadsTheModuleFromTheCompiledInFolder) {
    // Nothing beside this build of apihost: the module comes from the
    // compiled-in folder or not at all.
    const std::filesystem::path programDir = std::filesystem::path(LAYOUT_APIHOST).parent_path();
    ASSERT_FALSE(std::filesystem::exists(programDir / "NIMB.Core.Security.TAV.so"));
    const TempRoot root;
    const ProgramRun list = RunProgram(LAYOUT_APIHOST, {"--root", root.Path(), "list"});
    ASSERT_EQ(list.exitCode, 0) << Describe(list);
    EXPECT_NE(list.out.find("NIMB.Core.Security.TAV.Proxy 1 set\n"), std::string::npos) << list.out;
}

TEST(InstallLayoutTest, HelpNamesEachDefaultOfItsBuild) {
    struct HelpCase {
        const char* build;
        std::string program;
        std::vector<std::string> names;
    };
    const HelpCase cases[] = {
        {"compiled-in folders",
         LAYOUT_APIHOST,
         {std::string("else ") + LAYOUT_ROOT + "\n",
          std::string("default ") + LAYOUT_MODULE_DIR + "/NIMB.Core.Security.TAV.so\n",
          std::string("                  ") + LAYOUT_PAGE_DIR + "); --nginx PROGRAM"}},
        {"the checkout's build",
         TAV_APIHOST_PATH,
         {"else ./var of the current folder\n", "default NIMB.Core.Security.TAV.so beside apihost\n",
          "share/www beside apihost's folder); --nginx PROGRAM"}},
#ifdef INSTALLED_APIHOST
        {"the installed build",
         INSTALLED_APIHOST,
         {std::string("else ") + INSTALLED_ROOT + "\n",
          std::string("default ") + INSTALLED_MODULE_DIR + "/NIMB.Core.Security.TAV.so\n",
          std::string("                  ") + INSTALLED_PAGE_DIR + "); --nginx PROGRAM"}},
#endif
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.build);
        const ProgramRun help = RunProgram(c.program, {"--help"});
        ASSERT_EQ(help.exitCode, 0) << Describe(help);
        for (const std::string& name : c.names)
            EXPECT_NE(help.out.find(name), std::string::npos) << name << "\n" << help.out;
    }
}

}  // namespace
