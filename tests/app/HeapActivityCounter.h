#pragma once

namespace mv::test
{

// Counts every heap allocation and free of the calling thread while it lives, at the level of
// malloc and free, so that the framework's buffers (which allocate with malloc, not operator
// new) are seen too. Works through the address sanitizer's allocator hooks; without the
// sanitizer isAvailable() is false and the counts stay 0.
class HeapActivityCounter
{
public:
    HeapActivityCounter() noexcept;
    ~HeapActivityCounter();

    static bool isAvailable() noexcept;

    long getAllocations() const noexcept;
    long getFrees() const noexcept;

    HeapActivityCounter(const HeapActivityCounter&) = delete;
    HeapActivityCounter& operator=(const HeapActivityCounter&) = delete;

private:
    long allocationsAtStart, freesAtStart;
};

} // namespace mv::test
