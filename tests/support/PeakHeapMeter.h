#pragma once

namespace mv::test
{

// The heap bytes the calling thread allocates at most above where it stood when the meter was
// made, while the meter lives. Needs the address sanitizer's allocator hooks (isAvailable()).
class PeakHeapMeter
{
public:
    PeakHeapMeter() noexcept;
    ~PeakHeapMeter();

    static bool isAvailable() noexcept;
    long long getPeakBytes() const noexcept;

    PeakHeapMeter(const PeakHeapMeter&) = delete;
    PeakHeapMeter& operator=(const PeakHeapMeter&) = delete;
};

} // namespace mv::test
