#include "support/PeakHeapMeter.h"

#include "support/SanitizerHooks.h"

#include <algorithm>

namespace
{
// Plain thread-local integers: the hooks run inside the allocator.
thread_local long long currentBytes = 0;
thread_local long long peakBytes = 0;
thread_local bool measuring = false;

#if MV_TEST_ADDRESS_SANITIZER
void onMalloc(const volatile void*, std::size_t size) noexcept
{
    if (measuring)
        peakBytes = std::max(peakBytes, currentBytes += (long long)size);
}

void onFree(const volatile void* p) noexcept
{
    if (measuring && p != nullptr)
        currentBytes -= (long long)__sanitizer_get_allocated_size(p);
}

bool installHooks() noexcept
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#else
bool installHooks() noexcept
{
    return false;
}
#endif
} // namespace

namespace mv::test
{

PeakHeapMeter::PeakHeapMeter() noexcept
{
    installHooks();
    currentBytes = 0;
    peakBytes = 0;
    measuring = true;
}

PeakHeapMeter::~PeakHeapMeter()
{
    measuring = false;
}

bool PeakHeapMeter::isAvailable() noexcept
{
    return installHooks();
}

long long PeakHeapMeter::getPeakBytes() const noexcept
{
    return peakBytes;
}

} // namespace mv::test
