// Gives the heap's free memory back to the system after a request that took
// a lot of it. A 1,000,000-item "set" takes about 110 MB while it is parsed
// and stored. glibc gives each thread that allocates an arena of its own,
// and gives back neither the free top of such an arena nor, unasked, the
// free pages inside any: without this, each pool thread kept what its
// largest request took, 750 MB after ten such sets on four threads.
#pragma once

#include <cstddef>

namespace web {

class LargeRequestMemory {
public:
    // A body this long or longer is a large request: below it, what a
    // request frees is small enough to keep for the next one.
    static constexpr std::size_t kLargeBody = 1024 * 1024;

    static bool IsLarge(std::size_t bodyLength) { return bodyLength >= kLargeBody; }

    // Makes every thread allocate from the one main heap, whose free top
    // and free pages GiveBack returns whole. Threads keep their own caches
    // of small blocks, so the shared lock is seldom taken. Called before the
    // process starts a thread: an arena once made stays with its thread.
    static void ShareOneHeap();
    // Returns the heap's free pages to the system (malloc_trim).
    static void GiveBack();
};

}  // namespace web
