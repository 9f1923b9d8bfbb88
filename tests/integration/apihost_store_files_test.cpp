// The three APIs through apihost on a temporary root whose store files are
// not what the host libraries write: a store that is there but cannot be
// read, a symlink, a FIFO or a device is an error the host sees (exit 3) or a
// failed write (117), and nothing under the root, or outside it, changes; a
// rewrite keeps each store's mode and owner, and a new store gets its mode;
// a byte order mark and a NUL in the settings file lose nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testing/apihost_program.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using test_support::ParseJsonOrThrow;
using test_support::ProgramRun;
using test_support::RunAs;
using test_support::TempRoot;
using test_support::TreeSnapshot;

// Seeds a temporary root through the host, spoils one path in it, makes a single call, then checks
// the program's answer and compares the folder tree with a snapshot. The order matters:
// SeedStores, the damage, the snapshot, Call, and last ExpectHostError or ExpectStoreFailed,
// because a snapshot taken before the damage would count the damage as a change. The requests are
// shared constants whose values are picked against the seeded ones. Other tests here leave the
// snapshot out and check modes, owners or exact file bytes instead.
constexpr const char* kSecurity = "NIMB.Core.Security.TAV";
constexpr const char* kEmbed = "NIMB.Core.Security.TAV.Embed";
constexpr const char* kProxy = "NIMB.Core.Security.TAV.Proxy";

// These paths are relative to the root. They go to TempRoot's helpers and also serve as keys into
// TreeSnapshot's result, so they must be spelled the way the snapshot spells its paths.
constexpr const char* kSettings = "etc/system.conf";
constexpr const char* kRule = "etc/csp/IframeWhitelist.json";
constexpr const char* kProxies = "etc/httpd/trusted_proxies.json";
constexpr const char* kEvents = "var/log/events.jsonl";

// One call as apihost takes it on its command line. The members point at string literals, so a
// Request can be copied freely into the case tables.
struct Request {
    const char* name;
    // Must be one of the three constants above, not an equal literal: the unreadable-store test
    // compares this pointer with kProxy to decide which store the error has to name.
    const char* api;
    int version;
    const char* method;
    const char* params;
};

const Request kSecurityGet{"a security get", kSecurity, 4, "get", "{}"};
const Request kEmbedGet{"an embed get", kEmbed, 1, "get", "{}"};
const Request kProxyGet{"a proxy get", kProxy, 1, "get", "{}"};
// The stored time-out is 30: a set of the default must still change it.
const Request kTimeoutToDefault{"a set of the default time-out", kSecurity, 4, "set", R"({"timeout": 15})"};
// 45 differs from the seeded 30, so this request has to write the settings file and cannot pass as
// a change of nothing.
const Request kTimeoutChange{"a set of a new time-out", kSecurity, 4, "set", R"({"timeout": 45})"};
// SeedStores never stores this setting, so the request asks for the value already in effect. It
// must still fail when the settings cannot be read, rather than answer that there is nothing to
// do.
const Request kSkipToDefault{"a set of the default skip", kSecurity, 4, "set",
                             R"({"skip_ip_checking": false})"};
// Blocking is off: switching it on saves the rule from the stored whitelist.
const Request kBlockOn{"a set of enable_block", kEmbed, 1, "set", R"({"enable_block": true})"};
const Request kWhitelistChange{"a set of the whitelist", kEmbed, 1, "set",
                               R"({"whitelist": ["https://b.example.com"]})"};
const Request kProxyChange{"a set of the proxy list", kProxy, 1, "set",
                           R"({"proxylist": ["192.168.0.0/16"]})"};

// Streamed into the assertions, so that a failure shows both output streams and tells a killed
// program from one that ended with an odd exit code.
std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (killed: it hung)" : "") +
           "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// Without a user the program runs as the test's own user. The limit of 10 seconds turns a program
// stuck on a FIFO into a run with timedOut set, which ExpectHostError checks, instead of a test
// that never ends.
ProgramRun Call(const TempRoot& root, const Request& request, std::optional<RunAs> user = std::nullopt) {
    test_support::RunOptions options;
    options.user = user;
    options.timeoutSeconds = 10;
    return test_support::RunApihost(
        root.Path(), {"call", request.api, std::to_string(request.version), request.method, request.params},
        options);
}

// Stores through apihost what a working appliance holds: a time-out of 30,
// blocking off with one whitelisted site, one trusted proxy, and events.
void SeedStores(const TempRoot& root) {
    // The seeds have no name because they are never traced. They go through the API rather than
    // being written by hand, so the files have the form, the mode and the side files that the
    // module itself produces.
    for (const Request& seed : {Request{"", kSecurity, 4, "set", R"({"timeout": 30})"},
                                Request{"", kEmbed, 1, "set", R"({"whitelist": ["https://a.example.com"]})"},
                                Request{"", kProxy, 1, "set", R"({"proxylist": ["10.0.0.0/8"]})"}}) {
        ProgramRun run = Call(root, seed);
        // ASSERT_EQ needs a function that returns void, and a failure leaves this helper alone:
        // the calling test goes on.
        ASSERT_EQ(0, run.exitCode) << Describe(run);
    }
    // Saving a whitelist writes the rule file although blocking is off. The rule cases depend on
    // that file being there to replace or rewrite.
    ASSERT_TRUE(root.Exists(kRule));
}

// Opens every folder and file under path to every user, so that an
// unprivileged writer could change anything: what it leaves alone, it left
// alone by choice.
void OpenToEveryone(const std::string& path) {
    // The recursive iterator visits what lies below path but not path itself, so the top folder is
    // opened separately.
    fs::permissions(path, fs::perms::all);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
        // fs::permissions follows symlinks, so without this skip the mode of a link's target would
        // change, even one outside the tree.
        if (entry.is_symlink()) continue;
        if (entry.is_directory()) {
            // Folders also need the execute bit, which lets a user search them; the files below
            // get read and write alone.
            fs::permissions(entry.path(), fs::perms::all);
        } else if (entry.is_regular_file()) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::group_write |
                                              fs::perms::others_read | fs::perms::others_write);
        }
    }
}

// remove_all clears a whole folder as well as a single file, so "etc" can be swapped for a regular
// file in one call. It also accepts a path that does not exist.
void ReplaceWithFile(const TempRoot& root, const std::string& relative, const std::string& content) {
    fs::remove_all(root.File(relative));
    root.Write(relative, content);
}

// The target may be missing, in which case the link dangles. remove_all deletes a link without
// touching what it points to.
void ReplaceWithSymlink(const TempRoot& root, const std::string& relative, const std::string& target) {
    fs::remove_all(root.File(relative));
    // The parent is made if needed, since a link may be wanted where the seeds left no folder.
    fs::create_directories(fs::path(root.File(relative)).parent_path());
    fs::create_symlink(target, root.File(relative));
}

// Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A program
// that opens it like a plain file therefore hangs until Call's time limit.
void ReplaceWithFifo(const TempRoot& root, const std::string& relative) {
    fs::remove_all(root.File(relative));
    fs::create_directories(fs::path(root.File(relative)).parent_path());
    ASSERT_EQ(0, ::mkfifo(root.File(relative).c_str(), 0666));
}

// A node of the null device (reads end at once, so an old reader that takes
// it for a store reads an empty one). False when this process may not make
// device nodes.
bool ReplaceWithDevice(const TempRoot& root, const std::string& relative) {
    // The old store is removed before mknod is tried, so after a false result the root no longer
    // holds what was seeded and the caller has to drop it.
    fs::remove_all(root.File(relative));
    fs::create_directories(fs::path(root.File(relative)).parent_path());
    return ::mknod(root.File(relative).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Asks for more than the exit code: the program ended by itself, the answer says ok is false, and
// stderr contains namedPath. The search is for a substring, so naming a folder also accepts an
// error about a file inside it.
void ExpectHostError(const ProgramRun& run, const std::string& namedPath) {
    EXPECT_EQ(3, run.exitCode) << Describe(run);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.Answer()["ok"].asBool()) << run.out;
    EXPECT_NE(std::string::npos, run.err.find(namedPath)) << run.err;
}

// Exit 1 with code 117 means that the API answered and reported a failed write, unlike exit 3,
// where the host gives up on a store it cannot read.
void ExpectStoreFailed(const ProgramRun& run) {
    EXPECT_EQ(1, run.exitCode) << Describe(run);
    EXPECT_EQ(117, run.Answer()["error"]["code"].asInt()) << run.out;
}

// ------------------------------------------- stores that cannot be read

TEST(StoreFilesThroughApihost, AStoreThatIsThereButCannotBeReadIsAnErrorAndNothingIsWritten) {
    struct Case {
        const char* name;
        // Runs on a seeded root, after OpenToEveryone where that applies, and spoils one path.
        std::function<void(const TempRoot&)> trap;
        bool unprivileged;  // run as an unprivileged user, so permissions count
        std::vector<Request> requests;
    };
    // The embed requests belong here too, because the embed API reads the same settings file as
    // the security API.
    const std::vector<Request> settingsRequests = {kSecurityGet,   kEmbedGet, kTimeoutToDefault,
                                                   kSkipToDefault, kBlockOn,  kWhitelistChange};
    const std::vector<Request> proxyRequests = {kProxyGet, kProxyChange};
    std::vector<Request> everyRequest = settingsRequests;
    everyRequest.insert(everyRequest.end(), proxyRequests.begin(), proxyRequests.end());
    // A file in etc's place blocks the proxy list as well as the settings, so that case takes the
    // requests of both groups. In total the table makes 30 runs: 6 + 6 + 8 + 6 + 2 + 2.
    const Case cases[] = {
        {"the settings file without read permission",
         [](const TempRoot& r) { fs::permissions(r.File(kSettings), fs::perms::none); }, true,
         settingsRequests},
        {"etc without search permission",
         [](const TempRoot& r) { fs::permissions(r.File("etc"), fs::perms::none); }, true, settingsRequests},
        {"a regular file in etc's place",
         [](const TempRoot& r) { ReplaceWithFile(r, "etc", "tavtimeout=\"99\"\n"); }, false, everyRequest},
        {"a folder in the settings file's place",
         [](const TempRoot& r) {
             // The file has to go first, because writing etc/system.conf/inside needs a folder of
             // that name.
             fs::remove(r.File(kSettings));
             r.Write("etc/system.conf/inside", "x");
         },
         false, settingsRequests},
        {"a regular file in etc/httpd's place",
         [](const TempRoot& r) { ReplaceWithFile(r, "etc/httpd", "[\"10.0.0.0/8\"]"); }, false,
         proxyRequests},
        {"the proxy list without read permission",
         [](const TempRoot& r) { fs::permissions(r.File(kProxies), fs::perms::none); }, true, proxyRequests},
    };
    for (const Case& c : cases) {
        for (const Request& request : c.requests) {
            SCOPED_TRACE(std::string(c.name) + ", " + request.name);
            // A new root for each pair of trap and request keeps one request's effects out of the
            // next one's snapshot.
            TempRoot root;
            SeedStores(root);
            // Must come before the trap. The other way round it would hand back the very
            // permission that the trap takes away.
            if (c.unprivileged) OpenToEveryone(root.Path());
            c.trap(root);
            // Taken after the trap, so that a difference later on can come only from the call.
            const auto before = TreeSnapshot(root.Path());
            ProgramRun run =
                Call(root, request,
                     c.unprivileged ? std::optional<RunAs>(test_support::kUnprivileged) : std::nullopt);
            // The error names the store the request reads first.
            ExpectHostError(run, root.File(request.api == kProxy ? kProxies : kSettings));
            EXPECT_EQ(before, TreeSnapshot(root.Path()));
            // Back to where the root can be removed.
            fs::permissions(root.Path(), fs::perms::all);
            // A folder without permissions could not be emptied when TempRoot cleans up. The check
            // is needed because etc is a regular file in one of the cases.
            if (fs::is_directory(root.File("etc"))) fs::permissions(root.File("etc"), fs::perms::all);
        }
    }
}

TEST(StoreFilesThroughApihost, AMissingRootOrStoreStillMeansNothingStored) {
    TempRoot parent;
    // Just a path inside parent: nothing creates it, so the host is handed a root that does not
    // exist.
    const std::string root = parent.File("not-made-yet");
    for (const Request& request : {kSecurityGet, kEmbedGet, kProxyGet}) {
        SCOPED_TRACE(request.name);
        ProgramRun run = test_support::RunApihost(
            root, {"call", request.api, std::to_string(request.version), request.method, request.params});
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
    // Reading must not create the root as a side effect, for instance to place a lock file.
    EXPECT_FALSE(fs::exists(root));
}

// --------------------------------------------------------------- symlinks

TEST(StoreFilesThroughApihost, AStoreALockOrTheLogThatIsASymlinkIsRefusedAndNothingOutsideTheRootChanges) {
    // One link, one request that meets it, and the way the request has to fail.
    struct Case {
        const char* name;
        const char* link;    // the path under the root that becomes a symlink
        const char* target;  // what it names, in the outside folder; "" for a missing file
        Request request;
        int exitCode;        // 3: the host's error; 1: 117
        bool rootUnchanged;  // false where the request stores a setting before it meets the link
    };
    // Exit 3 goes with a link on what the request reads first, exit 1 with a link on what it locks
    // or writes. In the rule cases the root must stay unchanged, so a whitelist whose rule cannot
    // be saved may not remain in the settings either.
    const Case cases[] = {
        {"the settings file, read", kSettings, "private", kSecurityGet, 3, true},
        {"the settings file, written", kSettings, "private", kTimeoutChange, 3, true},
        {"the folder etc", "etc", "folder", kEmbedGet, 3, true},
        {"the settings lock", "etc/system.conf.lock", "", kTimeoutChange, 1, true},
        {"the rule file", kRule, "private", kWhitelistChange, 1, true},
        {"the rule folder", "etc/csp", "folder", kWhitelistChange, 1, true},
        {"the rule lock", "etc/csp/.lock", "", kWhitelistChange, 1, true},
        {"the proxy list, read", kProxies, "proxies", kProxyGet, 3, true},
        {"the proxy list, written", kProxies, "proxies", kProxyChange, 3, true},
        {"the proxy lock", "etc/httpd/trusted_proxies.json.lock", "", kProxyChange, 1, true},
        {"the event log", kEvents, "log", kTimeoutChange, 1, false},
        {"the log folder", "var/log", "folder", kTimeoutChange, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        TempRoot outside;
        SeedStores(root);
        // The time-out of 7 is neither the seeded 30 nor the requested 45, so an answer or a file
        // showing 7 would give away that the link was followed.
        outside.Write("private", "tavtimeout=\"7\"\nsecret=\"kept private\"\n");
        fs::permissions(outside.File("private"), fs::perms::owner_read | fs::perms::owner_write);
        outside.Write("proxies", "[\"0.0.0.0/0\"]\n");
        // The last line is cut off without a line end, so both appending to this log and tidying
        // its tail through the link would alter the outside snapshot.
        outside.Write("log", "{\"id\":\"outside\"}\n{\"id\":\"torn");
        // Gives the link in etc's place a readable settings file behind it, so that following the
        // link would succeed rather than fail by chance.
        outside.Write("folder/system.conf", "tavtimeout=\"7\"\n");
        // For an empty target the link names a file that does not exist. Opening such a lock with
        // permission to create it would make the file in the outside folder, where the snapshot
        // comparison finds it.
        const std::string target = outside.File(*c.target != '\0' ? c.target : "made-through-a-link");
        ReplaceWithSymlink(root, c.link, target);
        const auto rootBefore = TreeSnapshot(root.Path());
        const auto outsideBefore = TreeSnapshot(outside.Path());

        ProgramRun run = Call(root, c.request);
        if (c.exitCode == 3) {
            // For the case of the folder etc this is only the start of the settings path, and
            // ExpectHostError's substring search accepts either.
            ExpectHostError(run, root.File(c.link));
        } else {
            ExpectStoreFailed(run);
        }
        EXPECT_EQ(outsideBefore, TreeSnapshot(outside.Path()));
        const auto rootAfter = TreeSnapshot(root.Path());
        if (c.rootUnchanged) {
            EXPECT_EQ(rootBefore, rootAfter);
        } else {
            // The time-out is already stored when the log is met, so the whole trees cannot be
            // equal. What must hold is that the link itself was not replaced by a real file.
            EXPECT_EQ(rootBefore.at(c.link), rootAfter.at(c.link));
        }
    }
}

// The refusal covers links below the root, not the root path given to the host, so both the set
// and the get have to work through this link.
TEST(StoreFilesThroughApihost, ARootThatIsItselfASymlinkIsServedAsUsual) {
    TempRoot real;
    TempRoot links;
    const std::string root = links.File("root");
    fs::create_symlink(real.Path(), root);
    ProgramRun run = test_support::CallApi(root, kSecurity, 4, "set", R"({"timeout": 45})");
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    run = test_support::CallApi(root, kSecurity, 4, "get");
    EXPECT_EQ(45, run.Answer()["data"]["timeout"].asInt()) << Describe(run);
    // Read through the real folder, which shows that the write arrived there. The root started
    // empty, so this one line is the whole file.
    EXPECT_EQ("tavtimeout=\"45\"\n", real.Read(kSettings));
    EXPECT_TRUE(fs::is_symlink(root));
}

// ------------------------------------------------------------------ modes

fs::perms PermsOf(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Three files at three modes make nine runs, each on its own root.
TEST(StoreFilesThroughApihost, ARewriteKeepsEachStoresModeOwnerAndGroup) {
    struct Case {
        const char* file;
        Request request;
    };
    const Case cases[] = {
        {kSettings, kTimeoutChange},
        {kRule, kWhitelistChange},
        {kProxies, kProxyChange},
    };
    // These are 0600, 0640 and 0400. None equals the 0644 that a new store gets, so a rewrite that
    // falls back to the default mode fails. At 0400 even the owner has no write permission, and
    // the store must still be rewritten with that mode kept.
    const fs::perms modes[] = {
        fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
        fs::perms::owner_read,
    };
    for (const Case& c : cases) {
        for (fs::perms mode : modes) {
            // The mode is printed in decimal: 0600 shows as 384, 0640 as 416 and 0400 as 256.
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(static_cast<int>(mode)));
            TempRoot root;
            SeedStores(root);
            const std::string before = root.Read(c.file);
            fs::permissions(root.File(c.file), mode);
            // Giving a file to another user takes root's rights, so an ordinary user's run checks
            // the modes and leaves out the owner and group.
            const bool asRoot = ::geteuid() == 0;
            if (asRoot) {
                // Two different numbers, so that an owner and a group put back in swapped order
                // would be noticed.
                ASSERT_EQ(0, ::chown(root.File(c.file).c_str(), 1234, 5678));
            }
            ProgramRun run = Call(root, c.request);
            EXPECT_EQ(0, run.exitCode) << Describe(run);
            // Proves that the file really was rewritten; an untouched file would pass the mode and
            // owner checks for nothing.
            EXPECT_NE(before, root.Read(c.file));
            EXPECT_EQ(mode, PermsOf(root.File(c.file)));
            struct stat info {};
            ASSERT_EQ(0, ::stat(root.File(c.file).c_str(), &info));
            if (asRoot) {
                EXPECT_EQ(1234u, info.st_uid);
                EXPECT_EQ(5678u, info.st_gid);
            }
        }
    }
}

TEST(StoreFilesThroughApihost, NewStoresAreReadableByAllTheEventLogByItsGroupAndNoPrivateFileIsCopiedIn) {
    TempRoot root;
    SeedStores(root);
    // This is 0640. Adding others_read below gives 0644 for the three stores, while the event log
    // stays at 0640.
    const fs::perms ownerAndGroup = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const char* file : {kSettings, kRule, kProxies}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ownerAndGroup | fs::perms::others_read, PermsOf(root.File(file)));
    }
    // The events name users and addresses: no other local user reads them.
    EXPECT_EQ(ownerAndGroup, PermsOf(root.File(kEvents)));

    // A settings file that names a private file outside: a set refuses it
    // rather than copying the private text into a new file of the root.
    TempRoot linked;
    TempRoot outside;
    outside.Write("private", "secret=\"kept private\"\n");
    fs::permissions(outside.File("private"), fs::perms::owner_read | fs::perms::owner_write);
    // This root is not seeded, so the folder for the link is made by hand.
    fs::create_directories(linked.File("etc"));
    fs::create_symlink(outside.File("private"), linked.File(kSettings));
    for (const Request& request : {kTimeoutChange, kSkipToDefault}) {
        SCOPED_TRACE(request.name);
        ProgramRun run = Call(linked, request);
        EXPECT_NE(0, run.exitCode) << Describe(run);
        EXPECT_TRUE(fs::is_symlink(linked.File(kSettings)));
        // Goes through the whole tree rather than the settings path alone, so a leftover temporary
        // or backup file holding the private text is caught too.
        for (const auto& [path, entry] : TreeSnapshot(linked.Path())) {
            EXPECT_EQ(std::string::npos, entry.find("kept private")) << path;
        }
    }
}

// ------------------------------------------------------- FIFOs and devices

TEST(StoreFilesThroughApihost, AFifoOrADeviceInAStoresPlaceIsRefusedWithoutWaiting) {
    // Chooses the helper that plants the node: creating a FIFO needs no special right, creating a
    // device node usually does.
    enum Kind { kFifo, kDevice };
    struct Case {
        const char* name;
        const char* path;
        Kind kind;
        Request request;
        int exitCode;  // 3: the host's error; 1: 117
    };
    // The exit codes follow the same split as for symlinks: 3 where the node stands in for a store
    // that is read first, 1 for a lock, the rule file or the event log.
    const Case cases[] = {
        {"a FIFO as the settings file, read", kSettings, kFifo, kSecurityGet, 3},
        {"a FIFO as the settings file, blocking switched on", kSettings, kFifo, kBlockOn, 3},
        {"a device as the settings file", kSettings, kDevice, kEmbedGet, 3},
        {"a FIFO as the settings lock", "etc/system.conf.lock", kFifo, kTimeoutChange, 1},
        {"a device as the settings lock", "etc/system.conf.lock", kDevice, kTimeoutChange, 1},
        {"a FIFO as the rule file", kRule, kFifo, kWhitelistChange, 1},
        {"a device as the rule lock", "etc/csp/.lock", kDevice, kWhitelistChange, 1},
        {"a FIFO as the proxy list", kProxies, kFifo, kProxyGet, 3},
        {"a device as the proxy list", kProxies, kDevice, kProxyChange, 3},
        {"a FIFO as the proxy lock", "etc/httpd/trusted_proxies.json.lock", kFifo, kProxyChange, 1},
        {"a FIFO as the event log", kEvents, kFifo, kTimeoutChange, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        SeedStores(root);
        if (c.kind == kFifo) {
            ReplaceWithFifo(root, c.path);
        } else if (!ReplaceWithDevice(root, c.path)) {
            // Missing rights are a limit of the machine and not a failure, so the case is reported
            // and passed over. Its root, already without the old store, is dropped with it.
            std::printf("skipped (no right to make device nodes): %s\n", c.name);
            continue;
        }
        const auto before = TreeSnapshot(root.Path());
        ProgramRun run = Call(root, c.request);
        if (c.exitCode == 3) {
            ExpectHostError(run, root.File(c.path));
        } else {
            ExpectStoreFailed(run);
        }
        // Not const, because the settings entry is put back to its old value in the event log
        // case. Everything else, the FIFO included, must still match.
        auto after = TreeSnapshot(root.Path());
        // The time-out is stored before the event log is met.
        if (std::string(c.path) == kEvents) after[kSettings] = before.at(kSettings);
        EXPECT_EQ(before, after);
    }
}

// ------------------------------------------------- what the settings hold

TEST(StoreFilesThroughApihost, AByteOrderMarkHidesNoKeyAndStaysAtTheStart) {
    TempRoot root;
    // The three bytes of the UTF-8 mark. Taken as part of the first key they would hide
    // tavtimeout, and the get would not answer 30.
    const std::string bom = "\xEF\xBB\xBF";
    root.Write(kSettings, bom + "tavtimeout=\"30\"\nskip_checksrcip=\"yes\"\n");
    ProgramRun run = Call(root, kSecurityGet);
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(30, run.Answer()["data"]["timeout"].asInt()) << run.out;
    EXPECT_TRUE(run.Answer()["data"]["skip_ip_checking"].asBool()) << run.out;

    run = Call(root, kTimeoutChange);
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    // Only the digits may differ: the mark still comes first and appears once, and the line of the
    // other setting is untouched.
    EXPECT_EQ(bom + "tavtimeout=\"45\"\nskip_checksrcip=\"yes\"\n", root.Read(kSettings));
}

TEST(StoreFilesThroughApihost, AStoredValueHoldingANulIsNotReadCutShortAndItsLineIsKept) {
    TempRoot root;
    // The doubled backslash puts the four characters \x00 into the file, not a raw zero byte. The
    // NUL appears only when the settings reader decodes the escape.
    const std::string nulLine =
        "frame_options_built_in_allow_url=\"https://a.example.com,https://b\\x00.evil\"\n";
    root.Write(kSettings, nulLine);
    ProgramRun run = Call(root, kEmbedGet);
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    // Cut at the NUL, the list would read as [a, "https://b"]: a site never stored.
    EXPECT_EQ(ParseJsonOrThrow(R"({"enable_block": false, "whitelist": []})"), run.Answer()["data"])
        << run.out;

    run = Call(root, kWhitelistChange);
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    // The unreadable line is not replaced: the new value goes on a line of its own after it, under
    // the same key.
    EXPECT_EQ(nulLine + "frame_options_built_in_allow_url=\"https://b.example.com\"\n", root.Read(kSettings));
}

}  // namespace
