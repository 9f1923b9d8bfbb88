#include "server/nginx/process/old_workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "server/nginx/process/worker_peer.h"
#include "support/files/file_io.h"

namespace httpd {
namespace {

using Inodes = std::set<unsigned long>;

bool ParseNumber(const std::string& text, unsigned long& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end && !text.empty();
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    return names;
}

// The text of a file of /proc; empty when it cannot be read (a process may
// end while it is read, and then its files give ESRCH).
std::string ReadProcFile(const std::string& path) {
    std::string text;
    const tav_support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) return text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd.Get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return got < 0 ? std::string() : text;
}

// The inodes of the sockets listening on port, from /proc/net/tcp and tcp6:
// "sl local_address rem_address st ... inode", the port in hex after ':',
// state 0A for LISTEN.
Inodes ListeningInodes(int port) {
    Inodes inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream in(ReadProcFile(table));
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const size_t colon = local.rfind(':');
            unsigned long localPort = 0, number = 0;
            if (state != "0A" || colon == std::string::npos ||
                !ParseNumber(local.substr(colon + 1), localPort, 16))
                continue;
            if (static_cast<int>(localPort) == port && ParseNumber(inode, number)) inodes.insert(number);
        }
    }
    return inodes;
}

// Whether pid has a descriptor open on one of inodes ("socket:[N]").
bool HoldsAny(pid_t pid, const Inodes& inodes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : Entries(folder)) {
        char target[64];
        const ssize_t length = ::readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string link(target, static_cast<size_t>(length));
        const std::string prefix = "socket:[";
        if (link.compare(0, prefix.size(), prefix) != 0 || link.back() != ']') continue;
        unsigned long inode = 0;
        if (ParseNumber(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode) &&
            inodes.count(inode))
            return true;
    }
    return false;
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t master) {
    std::vector<pid_t> children;
    for (const std::string& name : Entries("/proc")) {
        unsigned long pid = 0;
        if (!ParseNumber(name, pid)) continue;
        // A process that ended while the folder was read has no parent to give.
        const tav_support::StatusOr<pid_t> parent = ParentProcess(static_cast<pid_t>(pid));
        if (parent.ok() && *parent == master) children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

bool WaitUntilNoneListens(const std::vector<pid_t>& workers, int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const Inodes listening = ListeningInodes(port);
    for (;;) {
        bool anyListens = false;
        for (pid_t worker : workers) anyListens = anyListens || HoldsAny(worker, listening);
        if (!anyListens) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace httpd
