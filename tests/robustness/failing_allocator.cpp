/*
 * Sends the throwing forms of operator new through one process-wide counter that can make a chosen
 * allocation fail, with malloc and aligned_alloc supplying the memory and free taking it back.
 * Creating a FailingAllocations restarts the count and arms it; disarming or destroying it stops
 * the count. Since the whole program shares that state, two objects alive at once would use one
 * count, and ending either would stop both.
 */
#include "tests/robustness/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> failAt{0};
std::atomic<bool> hit{false};

// Counts one allocation; throws when it is the one to fail.
void Count() {
    if (!armed.load(std::memory_order_relaxed)) return;
    // fetch_add gives the old count, so numbers start at 1 and a failing number of 0 matches none.
    // Only the exact number throws: with 3, the third allocation fails and the fourth works again.
    std::size_t number = allocations.fetch_add(1) + 1;
    if (number == failAt.load()) {
        hit = true;
        throw std::bad_alloc();
    }
}

void* Allocate(std::size_t size) {
    Count();
    // malloc may return null for zero bytes, which the next check would take for exhausted memory.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    Count();
    std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32.
    std::size_t rounded = (size + align - 1) / align * align;
    void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

namespace robustness {

FailingAllocations::FailingAllocations(std::size_t failing) {
    allocations = 0;
    hit = false;
    failAt = failing;
    // Armed last, once the count and the failing number are in place.
    armed = true;
}

FailingAllocations::~FailingAllocations() { Disarm(); }

void FailingAllocations::Disarm() { armed = false; }

bool FailingAllocations::Hit() const { return hit.load(); }

}  // namespace robustness

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
