/*
 * Counts the heap allocations and frees the current thread makes while a HeapActivityCounter is
 * alive. Under AddressSanitizer it installs the sanitizer's malloc and free hooks once. Otherwise
 * it replaces the global new and delete operators with counting wrappers, so direct malloc calls
 * go unseen and seesMalloc reports false. Totals are thread-local and never reset; each counter
 * snapshots them at construction and reports the difference.
 */
#include "support/HeapActivityCounter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/SanitizerHooks.h"

namespace
{
// Plain thread-local integers: the sanitizer calls the hooks from inside its allocator, where
// nothing may allocate.
thread_local int countingDepth = 0;
thread_local long threadAllocations = 0;
thread_local long threadFrees = 0;

void noteAllocation() noexcept
{
    // Counts only while at least one counter is alive on this thread, so nested counters share the
    // same totals.
    if (countingDepth > 0)
        ++threadAllocations;
}

void noteFree(const volatile void* p) noexcept
{
    // A null free releases nothing, so it is not counted.
    if (p != nullptr && countingDepth > 0)
        ++threadFrees;
}
} // namespace

#if MV_TEST_ADDRESS_SANITIZER

namespace
{
void onMalloc(const volatile void*, std::size_t) noexcept
{
    noteAllocation();
}

void onFree(const volatile void* p) noexcept
{
    noteFree(p);
}

bool installHooks() noexcept
{
    // The static makes installation happen once; a nonzero result means the sanitizer accepted the
    // hooks.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
} // namespace

#else

namespace
{
bool installHooks() noexcept
{
    return false;
}

void* allocate(std::size_t size)
{
    noteAllocation();

    // A zero-byte request is raised to one byte so new still returns a distinct non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    // posix_memalign rejects alignments below sizeof(void*), so smaller requests are raised to it.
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
    // Reuses the throwing path and turns its bad_alloc into the null result nothrow new must give.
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

#endif

namespace mv::test
{

bool HeapActivityCounter::seesMalloc() noexcept
{
    return installHooks();
}

HeapActivityCounter::HeapActivityCounter() noexcept
{
    installHooks();
    // Snapshots the totals: if 10 allocations precede construction and the total later reads 13,
    // getAllocations returns 3.
    allocationsAtStart = threadAllocations;
    freesAtStart = threadFrees;
    ++countingDepth;
}

HeapActivityCounter::~HeapActivityCounter()
{
    // Only stops counting; the totals keep their values for other counters.
    --countingDepth;
}

long HeapActivityCounter::getAllocations() const noexcept
{
    return threadAllocations - allocationsAtStart;
}

long HeapActivityCounter::getFrees() const noexcept
{
    return threadFrees - freesAtStart;
}

} // namespace mv::test
