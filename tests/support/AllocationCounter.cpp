/*
 * Replaces the global operator new and delete so that each allocation, and each free of a non-null
 * pointer, made by a thread is tallied in thread-local counters while at least one
 * ScopedAllocationCounter is alive on that thread. A counter snapshots the running tallies when it
 * is built and reports the difference, so nested counters each see everything since their own
 * start. The depth count only switches counting on and off; the tallies themselves are never
 * reset.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
// The number of live counters on this thread. Counting happens while it is above zero, so nested
// scopes share one switch.
thread_local int countingDepth = 0;
thread_local long threadAllocations = 0;
thread_local long threadFrees = 0;

void noteAllocation() noexcept
{
    if (countingDepth > 0)
        ++threadAllocations;
}

void noteFree(void* p) noexcept
{
    // Deleting null does nothing and is not counted as a free.
    if (p != nullptr && countingDepth > 0)
        ++threadFrees;
}

void* allocate(std::size_t size)
{
    noteAllocation();

    // A zero-size request still asks malloc for one byte, so the result is a non-null pointer
    // unless allocation fails.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    // posix_memalign needs an alignment of at least sizeof(void*); for example, a requested
    // alignment of 4 becomes 8 on a 64-bit target.
    const auto align = std::max<std::size_t>((std::size_t)alignment, sizeof(void*));

    if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0)
        return p;

    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    noteFree(p);
    std::free(p);
}
} // namespace

namespace mv::test
{

ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : allocationsAtStart(threadAllocations), freesAtStart(threadFrees)
{
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

long ScopedAllocationCounter::getAllocations() const noexcept
{
    return threadAllocations - allocationsAtStart;
}

long ScopedAllocationCounter::getFrees() const noexcept
{
    return threadFrees - freesAtStart;
}

} // namespace mv::test

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc thrown by allocate into a null return.
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
