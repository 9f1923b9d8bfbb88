// A replacement of the global operator new for test programs that make the
// k-th allocation throw std::bad_alloc. Linking failing_allocator.cpp into a
// program replaces new and delete for the whole program, the host libraries
// and jsoncpp included. Only throwing allocations made while armed are
// counted; std::nothrow allocations are served and never counted.
#pragma once

#include <cstddef>

namespace robustness {

// Counts the allocations of one scope and makes the failAt-th throw.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t failAt);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Stops counting before the scope ends (e.g. to report a failure).
    void Disarm();
    // Whether the failAt-th allocation came and threw.
    bool Hit() const;
};

}  // namespace robustness
