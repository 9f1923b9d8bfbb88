/*
 * Runs real programs for the tests and inspects the processes they leave running. A background
 * program is forked with its standard output on a pipe, and WaitForLine and Finish share one
 * buffer over that pipe, so Finish returns just what earlier waits did not consume. Fetch turns a
 * request into a curl command line, runs it to its end and splits the printed answer into status,
 * headers and body. The process queries read /proc afresh on each call, so an answer is a snapshot
 * and a caller waiting for an end has to poll.
 */
#include "tests/server/nginx/front_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/nginx/process/command.h"
#include "tests/testing/run_program.h"

namespace httpd_test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // execv takes pointers to writable characters, so the arguments are copied. The pointers stay
    // valid because texts is not changed after they are taken.
    std::vector<std::string> texts = argv;
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The duplicate on descriptor 1 survives the exec while both original pipe ends close with it.
    // A failed exec leaves through _exit, so the child does not run the test program's exit
    // handlers or flush its buffers a second time.
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, the read end reports end of file once the program and
    // whatever inherited its output are gone.
    out_ = pipeFds[0];
}

BackgroundProgram::~BackgroundProgram() {
    // Finish sets pid_ to -1 after reaping. Passing -1 to kill would signal every process this
    // user may signal, so the check must stay.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
}

bool BackgroundProgram::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t newline;
        // Lines already buffered are used up before the pipe is read again. Lines ahead of the
        // match are dropped, and text after it stays for the next call.
        while ((newline = buffered_.find('\n')) != std::string::npos) {
            const std::string got = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            if (got == line) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd polled{out_, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the deadline decides.
        if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        // At the end of output an unfinished last line stays in buffered_, where Finish can still
        // return it.
        if (n <= 0) return false;
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

// Returns what was read so far if the deadline comes first. SIGTERM is sent either way; a child
// that has already ended keeps its pid until waitpid, so the signal cannot hit another process.
std::string BackgroundProgram::Finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string output = buffered_;
    buffered_.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd polled{out_, POLLIN, 0};
        if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return output;
}

std::vector<std::string> HttpAnswer::All(const std::string& name) const {
    // Fetch stores names in lower case, so the lookup has to use the same form. A multimap keeps
    // equal keys in insertion order, which preserves the order of the header lines.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> values;
    const auto range = headers.equal_range(lower);
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    return values;
}

std::string ProgramOnPath(const std::string& name) { return httpd::FindProgram(name).value_or(""); }

HttpAnswer Fetch(int port, const std::string& caFile, const Request& request) {
    std::vector<std::string> args = {"-sS",      "-i",   "--max-time", "20",
                                     "--cacert", caFile, "-X",         request.method};
    args.push_back(request.http1 ? "--http1.1" : "--http2");
    for (const std::string& header : request.headers) {
        args.push_back("-H");
        args.push_back(header);
    }
    if (!request.bodyFile.empty()) {
        // Replaces the form content type curl would otherwise send with --data-binary.
        args.push_back("-H");
        args.push_back("Content-Type: application/json");
        args.push_back("--data-binary");
        args.push_back("@" + request.bodyFile);
    }
    if (!request.sourceAddress.empty()) {
        args.push_back("--interface");
        args.push_back(request.sourceAddress);
    }
    args.push_back("https://127.0.0.1:" + std::to_string(port) + request.path);
    const test_support::ProgramRun run = test_support::RunProgram(ProgramOnPath("curl"), args);
    HttpAnswer answer;
    // Without curl's --fail option an HTTP error such as 413 still exits with 0. A nonzero exit
    // therefore means the exchange itself failed, and status stays 0.
    if (run.exitCode != 0) {
        answer.curlError = "curl exit " + std::to_string(run.exitCode) + ": " + run.err;
        return answer;
    }
    // The first empty line ends the headers; a later one belongs to the body.
    const size_t end = run.out.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.curlError = "no header end in: " + run.out;
        return answer;
    }
    std::istringstream lines(run.out.substr(0, end));
    std::string line;
    std::getline(lines, line);
    std::istringstream statusLine(line);
    std::string protocol;
    // "HTTP/2 200" gives version "2" and status 200; "HTTP/1.1 404 Not Found" gives "1.1" and 404.
    statusLine >> protocol >> answer.status;
    answer.version = protocol.substr(protocol.find('/') + 1);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // A value that is empty or all spaces becomes empty, since erase then removes everything.
        value.erase(0, value.find_first_not_of(' '));
        answer.headers.emplace(name, value);
    }
    answer.body = run.out.substr(end + 4);
    return answer;
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // sin_port stays zero, which asks the kernel to choose a port; getsockname then reads the
    // choice back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

std::vector<pid_t> AllProcesses() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            pids.push_back(std::stoi(entry->d_name));
    }
    ::closedir(dir);
    return pids;
}

std::string ReadProcFile(pid_t pid, const char* name) {
    // A process can end between the listing and this read. The file then does not open and the
    // result is empty, which callers take as no match.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp, ...
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ReadProcFile(pid, "stat");
    // The command name may itself hold spaces and parentheses, so the last ')' is the one that
    // counts: "7 (a) b) S 1 7" gives S, 1, 7.
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;
}

// Index 0 is the state, 1 the parent and 2 the process group.
std::vector<pid_t> WithStatField(size_t index, pid_t value) {
    std::vector<pid_t> found;
    for (pid_t pid : AllProcesses()) {
        const std::vector<std::string> fields = StatFields(pid);
        // A zombie has ended already; only a live process is left behind.
        if (fields.size() > index && fields[0] != "Z" && std::stol(fields[index]) == value)
            found.push_back(pid);
    }
    return found;
}

}  // namespace

std::vector<pid_t> NginxProcessesOf(const std::string& root) {
    std::vector<pid_t> found;
    for (pid_t pid : AllProcesses()) {
        const std::string command = ReadProcFile(pid, "cmdline");
        // Arguments in cmdline are separated by null bytes, so this is the first of them.
        const std::string program = command.substr(0, command.find('\0'));
        // A running master renames itself "nginx: master process <its command>".
        const bool nginx = program.rfind("nginx:", 0) == 0 ||
                           (program.size() >= 6 && program.compare(program.size() - 6, 6, "/nginx") == 0);
        const std::vector<std::string> fields = StatFields(pid);
        if (nginx && command.find(root) != std::string::npos && !fields.empty() && fields[0] != "Z") {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<pid_t> ProcessesInGroup(pid_t group) { return WithStatField(2, group); }

std::vector<pid_t> ChildrenOf(pid_t parent) { return WithStatField(1, parent); }

long UserOf(pid_t pid) {
    std::istringstream status(ReadProcFile(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // The line lists several ids with the real one first. stol skips the tab and stops at the
        // next one.
        if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

}  // namespace httpd_test
