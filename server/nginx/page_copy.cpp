#include "server/nginx/page_copy.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace httpd {

namespace fs = std::filesystem;

namespace {

tav_support::Status Failed(const std::string& what, const std::error_code& error) {
    return tav_support::Status::Error(what + ": " + error.message(), error.value());
}

}  // namespace

tav_support::Status CopyPage(const std::string& source, const std::string& destination,
                             const std::optional<WorkerAccount>& account) {
    std::error_code error;
    if (!fs::is_directory(source, error))
        return tav_support::Status::Error("the page folder " + source + " is not a folder");
    fs::remove_all(destination, error);
    if (error) return Failed("cannot remove the old page copy " + destination, error);
    if (!fs::create_directory(destination, error)) {
        if (error) return Failed("cannot make " + destination, error);
        return tav_support::Status::Error("cannot make " + destination + ": it exists", EEXIST);
    }
    tav_support::Status shared = ShareWithWorkers(destination, 0750, account);
    if (!shared.ok()) return shared;

    fs::recursive_directory_iterator entries(source, error);
    if (error) return Failed("cannot read the page folder " + source, error);
    for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
        if (error) return Failed("cannot read the page folder " + source, error);
        const fs::path relative = entry->path().lexically_relative(source);
        const std::string name = entry->path().filename().string();
        const fs::file_status status = entry->symlink_status(error);
        if (error) return Failed("cannot read " + entry->path().string(), error);
        if (!name.empty() && name[0] == '.') {
            if (fs::is_directory(status)) entries.disable_recursion_pending();
            continue;
        }
        const fs::path target = fs::path(destination) / relative;
        if (fs::is_directory(status)) {
            fs::create_directory(target, error);
            if (error) return Failed("cannot make " + target.string(), error);
            shared = ShareWithWorkers(target.string(), 0750, account);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(entry->path(), target, error);
            if (error) return Failed("cannot copy " + entry->path().string(), error);
            shared = ShareWithWorkers(target.string(), 0640, account);
        } else {
            continue;  // links, sockets and devices are no part of a page
        }
        if (!shared.ok()) return shared;
    }
    return tav_support::Status::Ok();
}

}  // namespace httpd
