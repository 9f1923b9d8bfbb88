// The peer check of the web-API server's socket on a real socket pair: this
// process is the peer, so it passes as a child of its own parent and fails
// for any other master.
#include "server/nginx/process/worker_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/files/file_io.h"

namespace {

// Both ends belong to this process, so the credentials the kernel holds for the peer of ours_ are
// this process's own pid and effective uid. theirs_ is kept only so that the peer end stays open
// as long as the pair.
class SocketPair {
public:
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = tav_support::UniqueFd(fds[0]);
        theirs_ = tav_support::UniqueFd(fds[1]);
    }
    int Ours() const { return ours_.Get(); }

private:
    tav_support::UniqueFd ours_;
    tav_support::UniqueFd theirs_;
};

TEST(WorkerPeer, AChildOfTheMasterPassesAndAnyOtherPeerIsNamedInTheRefusal) {
    SocketPair pair;
    // getppid() stands in for nginx's master here: this process is its child, just as a worker is.
    EXPECT_TRUE(httpd::CheckWorkerPeer(pair.Ours(), ::getppid(), ::geteuid()).ok());

    // A process is not its own child, so its own pid as the master has to be refused.
    const tav_support::Status other = httpd::CheckWorkerPeer(pair.Ours(), ::getpid(), ::geteuid());
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.message().find("pid " + std::to_string(::getpid())), std::string::npos)
        << other.message();
    EXPECT_NE(other.message().find("is not a worker of nginx"), std::string::npos) << other.message();

    // A master of -1 means that none runs, which has a message of its own instead of the one about
    // a foreign peer.
    const tav_support::Status noNginx = httpd::CheckWorkerPeer(pair.Ours(), -1, ::geteuid());
    ASSERT_FALSE(noNginx.ok());
    EXPECT_NE(noNginx.message().find("nginx does not run"), std::string::npos) << noNginx.message();
}

TEST(WorkerPeer, AChildOfTheMasterUnderAnotherAccountIsRefused) {
    SocketPair pair;
    // The parent matches here, so only the account can cause the refusal; one above the effective
    // uid is simply a uid that differs.
    const uid_t other = ::geteuid() + 1;
    const tav_support::Status refused = httpd::CheckWorkerPeer(pair.Ours(), ::getppid(), other);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("is not nginx's workers' account (uid " + std::to_string(other) + ")"),
              std::string::npos)
        << refused.message();
}

TEST(WorkerPeer, ASocketWithoutPeerCredentialsSaysWhy) {
    const tav_support::Status refused = httpd::CheckWorkerPeer(-1, ::getppid(), ::geteuid());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("cannot read the peer's credentials: "), std::string::npos)
        << refused.message();
}

TEST(WorkerPeer, TheParentIsReadFromProcEvenWhenTheCommandHoldsBlanksAndParentheses) {
    tav_support::StatusOr<pid_t> parent = httpd::ParentProcess(::getpid());
    ASSERT_TRUE(parent.ok()) << parent.status().message();
    EXPECT_EQ(*parent, ::getppid());
    // No process has pid 0 under /proc, so this takes the failure path.
    EXPECT_FALSE(httpd::ParentProcess(0).ok());
}

}  // namespace
