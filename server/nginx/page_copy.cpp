#include "server/nginx/page_copy.h"

#include <filesystem>
#include <system_error>

namespace httpd {

namespace fs = std::filesystem;

std::string CopyPage(const std::string& source, const std::string& destination,
                     const std::optional<WorkerAccount>& account) {
    std::error_code error;
    if (!fs::is_directory(source, error)) return "the page folder " + source + " is not a folder";
    fs::remove_all(destination, error);
    if (error) return "cannot remove the old page copy " + destination + ": " + error.message();
    if (!fs::create_directory(destination, error)) {
        return "cannot make " + destination + ": " + (error ? error.message() : "it exists");
    }
    std::string shared = ShareWithWorkers(destination, 0750, account);
    if (!shared.empty()) return shared;

    fs::recursive_directory_iterator entries(source, error);
    if (error) return "cannot read the page folder " + source + ": " + error.message();
    for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
        if (error) return "cannot read the page folder " + source + ": " + error.message();
        const fs::path relative = entry->path().lexically_relative(source);
        const std::string name = entry->path().filename().string();
        const fs::file_status status = entry->symlink_status(error);
        if (error) return "cannot read " + entry->path().string() + ": " + error.message();
        if (!name.empty() && name[0] == '.') {
            if (fs::is_directory(status)) entries.disable_recursion_pending();
            continue;
        }
        const fs::path target = fs::path(destination) / relative;
        if (fs::is_directory(status)) {
            fs::create_directory(target, error);
            if (error) return "cannot make " + target.string() + ": " + error.message();
            shared = ShareWithWorkers(target.string(), 0750, account);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(entry->path(), target, error);
            if (error) return "cannot copy " + entry->path().string() + ": " + error.message();
            shared = ShareWithWorkers(target.string(), 0640, account);
        } else {
            continue;  // links, sockets and devices are no part of a page
        }
        if (!shared.empty()) return shared;
    }
    return std::string();
}

}  // namespace httpd
