// What the nginx front's tests drive it with: background programs (the
// stand-in upstream, the load loop), curl as the client, free loopback
// ports, and a look at the processes left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace httpd_test {

// A program running beside the test, its standard output on a pipe. Ended
// with SIGTERM (and reaped) when the object goes.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Reads output until a line equal to line arrives; false at the
    // program's end or after timeout.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout);
    // Reads the rest of the output until the program ends, and reaps it.
    std::string Finish(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

struct HttpAnswer {
    int status = 0;
    std::string version;                              // "1.1", "2"
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string curlError;  // curl's standard error when it failed

    // Every value of the header name (any case), in order.
    std::vector<std::string> All(const std::string& name) const;
};

struct Request {
    std::string path = "/";
    std::string method = "GET";
    std::vector<std::string> headers;  // "Name: value"
    std::string bodyFile;              // sent with --data-binary @file
    std::string sourceAddress;         // curl --interface
    bool http1 = false;                // HTTP/1.1 instead of HTTP/2
};

// The answer of https://127.0.0.1:port to request, checked against caFile.
HttpAnswer Fetch(int port, const std::string& caFile, const Request& request);

// A loopback TCP port that was free a moment ago.
int FreePort();

// The live nginx processes whose command line mentions root (a master does;
// its workers are found by process group).
std::vector<pid_t> NginxProcessesOf(const std::string& root);
// The processes of process group group.
std::vector<pid_t> ProcessesInGroup(pid_t group);
// The children of parent.
std::vector<pid_t> ChildrenOf(pid_t parent);
// The real user id of a process, or -1.
long UserOf(pid_t pid);

// A program found on PATH, or "" when there is none.
std::string ProgramOnPath(const std::string& name);

}  // namespace httpd_test
