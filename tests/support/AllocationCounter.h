#pragma once

namespace mv::test
{

// Counts heap allocations and frees made by the calling thread while it lives. The global
// operator new and delete of the test programs are replaced in AllocationCounter.cpp; using
// this class links them in.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    long getAllocations() const noexcept;
    long getFrees() const noexcept;

    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

private:
    long allocationsAtStart;
    long freesAtStart;
};

} // namespace mv::test
