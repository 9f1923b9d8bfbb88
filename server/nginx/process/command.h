// Running the helper programs nginx and openssl: finding them, and running
// one to its end with its output collected.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace httpd {

// The path of program: as given when it holds a '/', else the first
// executable of that name on $PATH, then in /usr/sbin and /sbin (Debian
// keeps nginx there, outside an ordinary user's PATH). Nothing when none.
std::optional<std::string> FindProgram(const std::string& program);

struct CommandResult {
    int waitStatus = -1;  // as waitpid gives it; -1 when it could not be started
    std::string output;   // standard output and standard error together
    bool Succeeded() const;
};

// Runs argv (argv[0] a path) with standard input from /dev/null, under the
// given umask, and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv, mode_t umaskValue = 022);

// What a wait status says, e.g. "exit status 1" or "signal 9".
std::string DescribeWaitStatus(int waitStatus);

// Prepares a freshly forked child for exec and runs argv there: default
// signal handling and an empty signal mask (a parent's blocked or ignored
// signals would break nginx's own signal use), standard input from
// /dev/null, standard output and error to outputFd, and every other
// descriptor closed on exec. Returns only when exec failed; async-signal-safe.
void ExecInChild(char* const argv[], int outputFd);

}  // namespace httpd
