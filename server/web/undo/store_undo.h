// The undo of one "set" over the stores a set may write: the settings file,
// the whitelist's rule file and the trusted proxies. A set is all or
// nothing: the web host takes a snapshot before the handler's first write,
// and either commits (the set stands) or restores (the stores are exactly
// as before: bytes, mode, owner, or absence).
//
//   tav_support::Status taken = undo.Take();       // durable before it returns
//   if (!taken.ok()) -> answer 117, nothing written
//   ...the handler writes the stores...
//   answer ok and config accepted -> undo.Commit()   // durable: never undone after this
//   error answer, or a config refused -> undo.Restore()
//
// A process that dies between Take and Commit leaves the snapshot on disk;
// the next start puts it back before it serves anything. Calls for one set
// run on one thread, and the caller runs one set at a time.
#pragma once

#include "support/status.h"

namespace web {

class StoreUndo {
public:
    virtual ~StoreUndo() = default;
    // Saves the stores as they are now. Fails without writing any store.
    virtual tav_support::Status Take() = 0;
    // Puts the saved stores back exactly, then drops the snapshot.
    virtual tav_support::Status Restore() = 0;
    // Drops the snapshot: the stores as they are now stand.
    virtual tav_support::Status Commit() = 0;
};

}  // namespace web
