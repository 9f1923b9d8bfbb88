/*
 * Sets the admin's password from standard input. RunPasswd goes from the cheapest check to the
 * lasting step: arguments, the password read and judged, the root folder found, and only then the
 * hash made and stored. Each failure before storing is logged or ends the prompt, and returns
 * kBadInput with nothing written. A terminal is prompted twice with echo off, while piped input is
 * one line read once.
 */
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/password_rule.h"
#include "server/web/commands.h"
#include "server/web/server_log.h"
#include "support/files/root.h"
#include "support/status.h"

namespace web {
namespace {

constexpr int kSet = 0;
// Hashing or storing failed, though the input and the root were accepted.
constexpr int kNotStored = 1;
constexpr int kBadInput = 2;

// Turns echo off on a terminal for the object's lifetime.
class NoEcho {
public:
    // When the settings cannot be read or changed, active_ stays false and the destructor leaves
    // the terminal alone, so saved_ is put back only if it was really replaced.
    explicit NoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so keys struck before the prompt
        // do not become part of the password.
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

// A last line without a newline still counts; false means the input ended before any character.
// One trailing '\r' is dropped, so a line ending in CRLF gives the same password as one ending in
// LF.
bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool AskTwice(std::string& password) {
    // Lives until the function returns, so both entries are hidden and every return restores the
    // echo.
    NoEcho quiet(STDIN_FILENO);
    std::string again;
    std::cerr << "New password for admin: " << std::flush;
    const bool first = ReadLine(password);
    std::cerr << "\nThe same again: " << std::flush;
    const bool second = first && ReadLine(again);
    // The user's own Enter is not echoed, so the line is ended here.
    std::cerr << "\n";
    if (!second) return false;
    if (password != again) {
        LogLine("the two passwords differ; nothing was changed");
        return false;
    }
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The root as an absolute path, for the message that names what was
// written. A root folder that is not there is refused rather than made: it
// is far more likely a mistyped --root, or ./var of another folder, than a
// server's root, and serve would go on with the password it has.
tav_support::Status UsableRoot(std::string& root) {
    std::error_code failure;
    const std::string given = tav_support::RootDirectory();
    // The path is tidied as text, without resolving symlinks: "./var/" given in /srv becomes
    // "/srv/var/", and the loop below cuts it to "/srv/var". A root of "/" keeps its slash.
    root = std::filesystem::absolute(given, failure).lexically_normal().string();
    if (failure) return tav_support::Status::FromErrno("cannot find the root " + given, failure.value());
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        return tav_support::Status::FromErrno("the root " + root +
                                              " cannot be used (name the server's root with --root)");
    }
    if (!S_ISDIR(info.st_mode)) return tav_support::Status::Error("the root " + root + " is not a folder");
    return tav_support::Status::Ok();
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
    const std::string problem = PasswordProblem(password);
    if (!problem.empty()) {
        LogLine(problem + "; nothing was changed");
        return kBadInput;
    }
    std::string root;
    // Checked before the hash is made, so a mistyped root costs no hashing and gets no file.
    const tav_support::Status usable = UsableRoot(root);
    if (!usable.ok()) {
        LogLine(usable.message());
        return kBadInput;
    }
    const std::string written = root + "/" + kAdminPasswordFile;
    // Asked before the password is stored, so the closing message tells how the root was found,
    // not what storing made of it.
    const bool fresh = !IsFolder(root + "/etc");
    try {
        PasswordFile file(tav_support::RootedPath{root, kAdminPasswordFile});
        AdminAccount account(file);
        if (!account.SetPassword(password)) {
            LogLine(tav_support::Status::FromErrno("cannot store the password in " + written).message());
            return kNotStored;
        }
    } catch (const std::exception& failure) {
        LogLine(std::string("cannot make the password hash: ") + failure.what());
        return kNotStored;
    }
    LogLine("password of \"admin\" set in " + written + "; it acts from the next login" +
            (fresh ? " (" + root + " held no etc/ folder: no apihost serve has used this root yet)" : ""));
    return kSet;
}

}  // namespace web
