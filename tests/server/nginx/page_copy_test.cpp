// The copy of the admin page that nginx serves: folders and regular files
// are copied, links and hidden names left out, and a file that is swapped
// for a symlink while the copy runs never brings the link's target along
// (the copy runs as root, and the page's folder may be a user's checkout).
#include "server/nginx/page_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/testing/temp_root.h"

namespace {

TEST(CopyPage, CopiesFoldersAndFilesAndLeavesOutLinksAndHiddenNames) {
    test_support::TempRoot root;
    root.Write("page/index.html", "<html>");
    root.Write("page/js/app.js", "app");
    root.Write("page/.git/config", "hidden");
    root.Write("secret", "not for the page");
    ASSERT_EQ(::symlink(root.File("secret").c_str(), root.File("page/linked.html").c_str()), 0);
    const tav_support::Status copied = httpd::CopyPage(root.File("page"), root.File("copy"), std::nullopt);
    ASSERT_TRUE(copied.ok()) << copied.message();
    EXPECT_EQ(root.Entries("copy"), (std::vector<std::string>{"index.html", "js"}));
    EXPECT_EQ(root.Read("copy/index.html"), "<html>");
    EXPECT_EQ(root.Read("copy/js/app.js"), "app");
    struct stat info {};
    // Without a worker account nginx reads the copy as its owner: no one else may.
    ASSERT_EQ(::lstat(root.File("copy/js/app.js").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(root.File("copy/js").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(CopyPage, AFileSwappedForASymlinkDuringTheCopyNeverBringsTheLinksTarget) {
    test_support::TempRoot root;
    root.Write("page/index.html", "page");
    root.Write("secret", "SECRET");
    ASSERT_EQ(::symlink(root.File("secret").c_str(), root.File("page/.spare").c_str()), 0);
    // page/index.html and the hidden link trade places over and over, each
    // exchange atomic, while the page is copied.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const std::string file = root.File("page/index.html");
        const std::string spare = root.File("page/.spare");
        while (!done) ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });
    int leaked = 0;
    std::string failure;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int copy = 0; copy < 2000 && failure.empty() && std::chrono::steady_clock::now() < deadline;
         ++copy) {
        const tav_support::Status copied =
            httpd::CopyPage(root.File("page"), root.File("copy"), std::nullopt);
        if (!copied.ok()) failure = copied.message();
        const std::optional<std::string> index = root.ReadIfPresent("copy/index.html");
        if (index && *index != "page") ++leaked;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(leaked, 0) << "copies that held the symlink's target";
}

}  // namespace
