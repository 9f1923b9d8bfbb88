#include "server/web/http/memory_release.h"

#include <malloc.h>

namespace web {

void LargeRequestMemory::ShareOneHeap() {
    // glibc takes it (it refuses only unknown parameters); the allocator of
    // a sanitizer build has no such arenas and answers 0, which is no fault.
    static_cast<void>(::mallopt(M_ARENA_MAX, 1));
}

void LargeRequestMemory::GiveBack() {
    // 0: keep no pad at the top of the heap. It returns the free pages
    // inside the heap as well, not only those at its top.
    ::malloc_trim(0);
}

}  // namespace web
