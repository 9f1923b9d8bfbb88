// Crash-safe replacement of a file that only its owner may read (mode
// 0600): the admin password hash and the sessions file. Made from the same
// steps as the stores' own writer (temporary file in the same folder, fsync,
// rename, folder fsync), but the temporary file is 0600 from its creation,
// so the secret is never readable by others, not even for a moment.
#pragma once

#include <string>

namespace web {

// Replaces path with content; a crash at any moment leaves the old file or
// the new one. Creates the folder when needed. False on failure, with the
// old file untouched and no temporary file left behind.
bool ReplacePrivateFile(const std::string& path, const std::string& content);

}  // namespace web
