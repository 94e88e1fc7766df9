#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <utility>

namespace mv
{

// Single-producer single-consumer ring of N reference-counted pointers (T is a
// juce::ReferenceCountedObjectPtr). Holds at most N - 1 objects. Objects cross threads here
// without locks; a push to a full queue drops the pushed reference on the pushing thread.
template <typename T, int N> class SpscPtrQueue
{
public:
    static_assert(N >= 2, "the framework's FIFO keeps one slot free");

    SpscPtrQueue() = default;

    ~SpscPtrQueue() { clear(); }

    // Consumer thread: drops every queued reference on the calling thread.
    void clear() noexcept
    {
        while (pop() != nullptr)
        {
        }
    }

    // Producer thread. The queue takes over the reference; false when it was full and the
    // reference was dropped here.
    bool push(T object) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite(1, start1, size1, start2, size2);

        const int slot = size1 > 0 ? start1 : (size2 > 0 ? start2 : -1);

        if (slot < 0)
        {
            fifo.finishedWrite(0);
            return false;
        }

        std::swap(slots[(size_t)slot], object);
        fifo.finishedWrite(1);
        return true;
    }

    // Consumer thread. Returns null when the queue is empty.
    T pop() noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead(1, start1, size1, start2, size2);

        const int slot = size1 > 0 ? start1 : (size2 > 0 ? start2 : -1);

        if (slot < 0)
        {
            fifo.finishedRead(0);
            return T();
        }

        T object;
        std::swap(slots[(size_t)slot], object);
        fifo.finishedRead(1);
        return object;
    }

    int getNumReady() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo{N};
    std::array<T, (size_t)N> slots{};

    JUCE_DECLARE_NON_COPYABLE(SpscPtrQueue)
};

} // namespace mv
