// The cache of the parsed settings file: answered from the last read only
// while the file is provably the one read and unchanged. Each way of
// changing what the path names is seen at the very next read; a file that
// changed too recently to be told apart by its change time is read at every
// lookup; a file that cannot be read is refused as a fresh read refuses
// it, cached or not; and readers on several threads never see a value older
// than one they saw before (test.sh runs this under ThreadSanitizer too).
#include "hostlibs/settings/settings_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/testing/temp_root.h"

namespace {

using nimb_platform::SettingsFileCache;

const char kConf[] = "etc/system.conf";

// The wall clock an hour on: every file on disk counts as settled.
timespec AnHourOn() {
    timespec now = SettingsFileCache::CoarseWallClock();
    now.tv_sec += 3600;
    return now;
}

class SettingsCacheTest : public testing::Test {
protected:
    tav_support::RootedPath Conf() const { return {root.Path(), kConf}; }
    // Rewrites the file in place: the same inode, truncated and written.
    void RewriteInPlace(const std::string& text) const {
        std::ofstream file(root.File(kConf), std::ios::trunc);
        file << text;
    }
    std::string Value(const SettingsFileCache::Lookup& lookup, const std::string& key) const {
        auto entry = lookup.entries->find(key);
        return entry == lookup.entries->end() ? "<none>" : entry->second;
    }

    test_support::TempRoot root;
};

TEST_F(SettingsCacheTest, EveryChangeToWhatThePathNamesIsSeenAtTheNextRead) {
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot&)> change;
        std::string timeout;  // "<none>": not stored
    };
    const Case cases[] = {
        {"a rewrite in place of the same size",
         [this](const auto&) { RewriteInPlace("tavtimeout=\"16\"\n"); }, "16"},
        {"a longer rewrite in place", [this](const auto&) { RewriteInPlace("tavtimeout=\"1234\"\n"); },
         "1234"},
        {"truncated to nothing", [this](const auto&) { RewriteInPlace(""); }, "<none>"},
        {"another file renamed over it",
         [](const test_support::TempRoot& r) {
             r.Write("etc/new.conf", "tavtimeout=\"17\"\n");
             std::filesystem::rename(r.File("etc/new.conf"), r.File(kConf));
         },
         "17"},
        {"removed", [](const test_support::TempRoot& r) { std::filesystem::remove(r.File(kConf)); },
         "<none>"},
        {"only its times set back to what they were",
         [this](const test_support::TempRoot& r) {
             struct stat before {};
             ASSERT_EQ(::stat(r.File(kConf).c_str(), &before), 0);
             RewriteInPlace("tavtimeout=\"18\"\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, r.File(kConf).c_str(), times, 0), 0);
         },
         "18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileCache cache(AnHourOn);
        root.Write(kConf, "tavtimeout=\"15\"\n");
        EXPECT_FALSE(cache.Read(Conf()).fromCache);
        const SettingsFileCache::Lookup cached = cache.Read(Conf());
        ASSERT_TRUE(cached.fromCache);
        EXPECT_EQ(Value(cached, "tavtimeout"), "15");

        c.change(root);
        const SettingsFileCache::Lookup after = cache.Read(Conf());
        EXPECT_FALSE(after.fromCache);
        EXPECT_EQ(Value(after, "tavtimeout"), c.timeout);
        EXPECT_EQ(Value(cached, "tavtimeout"), "15") << "a reader's view stays as it was";
    }
}

TEST_F(SettingsCacheTest, AFileChangedTooRecentlyIsReadAtEveryLookup) {
    SettingsFileCache cache;  // the real clock: the file was written just now
    root.Write(kConf, "tavtimeout=\"15\"\n");
    EXPECT_FALSE(cache.Read(Conf()).fromCache);
    EXPECT_FALSE(cache.Read(Conf()).fromCache);
    // The same size, most likely in the same clock tick as the read before.
    RewriteInPlace("tavtimeout=\"16\"\n");
    const SettingsFileCache::Lookup after = cache.Read(Conf());
    EXPECT_FALSE(after.fromCache);
    EXPECT_EQ(Value(after, "tavtimeout"), "16");
}

TEST_F(SettingsCacheTest, WhatCannotBeReadIsRefusedAsAFreshReadRefusesIt) {
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot&)> replace;
    };
    const Case cases[] = {
        {"a symlink in the file's place",
         [](const test_support::TempRoot& r) {
             r.Write("elsewhere.conf", "tavtimeout=\"15\"\n");
             std::filesystem::remove(r.File(kConf));
             std::filesystem::create_symlink(r.File("elsewhere.conf"), r.File(kConf));
         }},
        {"a folder in the file's place",
         [](const test_support::TempRoot& r) {
             std::filesystem::remove(r.File(kConf));
             std::filesystem::create_directory(r.File(kConf));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot fresh;
        SettingsFileCache cache(AnHourOn);
        fresh.Write(kConf, "tavtimeout=\"15\"\n");
        const tav_support::RootedPath conf{fresh.Path(), kConf};
        cache.Read(conf);
        ASSERT_TRUE(cache.Read(conf).fromCache);
        c.replace(fresh);
        EXPECT_THROW(cache.Read(conf), std::system_error);
    }
}

TEST_F(SettingsCacheTest, EachRootIsReadFromItsOwnFile) {
    SettingsFileCache cache(AnHourOn);
    test_support::TempRoot other;
    root.Write(kConf, "tavtimeout=\"15\"\n");
    other.Write(kConf, "tavtimeout=\"16\"\n");
    cache.Read(Conf());
    ASSERT_TRUE(cache.Read(Conf()).fromCache);
    EXPECT_EQ(Value(cache.Read({other.Path(), kConf}), "tavtimeout"), "16");
    EXPECT_EQ(Value(cache.Read(Conf()), "tavtimeout"), "15");
}

TEST_F(SettingsCacheTest, ReadersOnThreadsNeverGoBackWhileTheFileIsReplaced) {
    SettingsFileCache cache(AnHourOn);
    root.Write(kConf, "tavtimeout=\"0\"\n");
    constexpr int kWrites = 200;
    std::atomic<bool> done{false};
    std::vector<std::string> failures(4);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < failures.size(); ++r) {
        readers.emplace_back([&, r] {
            int last = 0;
            for (bool finished = false; !finished;) {
                finished = done.load();  // a read after the last write has ended
                const int seen = std::stoi(Value(cache.Read(Conf()), "tavtimeout"));
                if (seen < last)
                    failures[r] = "read " + std::to_string(seen) + " after " + std::to_string(last);
                last = seen;
            }
            if (last != kWrites) failures[r] = "the last read gave " + std::to_string(last);
        });
    }
    for (int i = 1; i <= kWrites; ++i) {
        root.Write("etc/next.conf", "tavtimeout=\"" + std::to_string(i) + "\"\n");
        std::filesystem::rename(root.File("etc/next.conf"), root.File(kConf));
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
