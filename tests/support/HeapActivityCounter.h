#pragma once

namespace mv::test
{

// Counts the heap allocations and frees of the calling thread while it lives: operator new and
// delete as well as malloc, calloc, realloc and free, which the framework's buffers use.
//
// In the sanitizer build (the test build) the address sanitizer's allocator hooks see every
// one of them. Without the sanitizer only operator new and delete can be counted (they are
// replaced in HeapActivityCounter.cpp) and seesMalloc() is false.
class HeapActivityCounter
{
public:
    HeapActivityCounter() noexcept;
    ~HeapActivityCounter();

    static bool seesMalloc() noexcept;

    long getAllocations() const noexcept;
    long getFrees() const noexcept;

    HeapActivityCounter(const HeapActivityCounter&) = delete;
    HeapActivityCounter& operator=(const HeapActivityCounter&) = delete;

private:
    long allocationsAtStart;
    long freesAtStart;
};

} // namespace mv::test
