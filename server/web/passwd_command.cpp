#include <termios.h>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "server/web/accounts/admin_account.h"
#include "server/web/commands.h"
#include "server/web/server_log.h"
#include "support/files/root.h"

namespace web {
namespace {

constexpr int kSet = 0;
constexpr int kNotStored = 1;
constexpr int kBadInput = 2;

// Turns echo off on a terminal for the object's lifetime.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool AskTwice(std::string& password) {
    NoEcho quiet(STDIN_FILENO);
    std::string again;
    std::cerr << "New password for admin: " << std::flush;
    const bool first = ReadLine(password);
    std::cerr << "\nThe same again: " << std::flush;
    const bool second = first && ReadLine(again);
    std::cerr << "\n";
    if (!second) return false;
    if (password != again) {
        LogLine("the two passwords differ; nothing was changed");
        return false;
    }
    return true;
}

}  // namespace

int RunPasswd(const std::vector<std::string>& args) {
    if (!args.empty()) {
        LogLine("passwd takes no arguments; it reads the password from standard input");
        return kBadInput;
    }
    std::string password;
    if (::isatty(STDIN_FILENO)) {
        if (!AskTwice(password)) return kBadInput;
    } else if (!ReadLine(password)) {
        LogLine("passwd reads one line from standard input, and got none");
        return kBadInput;
    }
    if (password.empty() || password.find('\0') != std::string::npos) {
        LogLine("the password must be a line of at least one character");
        return kBadInput;
    }
    try {
        PasswordFile file(tav_support::UnderRoot(kAdminPasswordFile));
        AdminAccount account(file);
        if (!account.SetPassword(password)) {
            LogLine("cannot store the password in " + tav_support::UnderRoot(kAdminPasswordFile).Display());
            return kNotStored;
        }
    } catch (const std::exception& failure) {
        LogLine(std::string("cannot make the password hash: ") + failure.what());
        return kNotStored;
    }
    LogLine("the password of \"admin\" is set; it acts from the next login");
    return kSet;
}

}  // namespace web
