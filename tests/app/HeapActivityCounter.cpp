/*
 * Counts are taken through sanitizer hooks that are installed once per process. Each counter
 * records its thread's running totals when it is made and reports the difference. countingDepth is
 * a depth rather than a flag, so nested counters on one thread all see the same allocations.
 */
#include "HeapActivityCounter.h"

#include <cstddef>

// A weak declaration: without the sanitizer runtime the function's address is null and nothing is
// installed.
extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                          void (*freeHook)(const volatile void*));

namespace
{
thread_local int countingDepth = 0;
thread_local long allocations = 0;
thread_local long frees = 0;

void onMalloc(const volatile void*, std::size_t)
{
    if (countingDepth > 0)
        ++allocations;
}

void onFree(const volatile void* p)
{
    // Freeing null is not counted.
    if (p != nullptr && countingDepth > 0)
        ++frees;
}

bool installHooks() noexcept
{
    return __sanitizer_install_malloc_and_free_hooks != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}
} // namespace

namespace mv::test
{

bool HeapActivityCounter::isAvailable() noexcept
{
    // A function-local static, so the hooks are installed once even if several threads race here
    // first.
    static const bool installed = installHooks();
    return installed;
}

HeapActivityCounter::HeapActivityCounter() noexcept
{
    // Ensures the hooks are in place before the first count is taken.
    isAvailable();
    allocationsAtStart = allocations;
    freesAtStart = frees;
    ++countingDepth;
}

HeapActivityCounter::~HeapActivityCounter()
{
    --countingDepth;
}

long HeapActivityCounter::getAllocations() const noexcept
{
    return allocations - allocationsAtStart;
}

long HeapActivityCounter::getFrees() const noexcept
{
    return frees - freesAtStart;
}

} // namespace mv::test
