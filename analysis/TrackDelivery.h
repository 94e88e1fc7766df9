#pragma once

#include "engine/SpscPtrQueue.h"
#include "engine/TrackBuffer.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <mutex>

namespace mv
{

// Hands finished loads to one deck's track queue. The loader's two threads can finish loads for
// the same deck at once and in any order, while the queue admits one producer: pushes are
// serialised here, and each request carries a sequence number so that a load finishing late
// never replaces a newer one that already reached the deck.
class TrackDelivery
{
public:
    using TrackQueue = SpscPtrQueue<TrackBuffer::Ptr, 4>;

    static constexpr int kPushAttempts = 50;
    static constexpr int kPushRetryMs = 10;

    enum class Outcome
    {
        delivered,  // the deck's queue took the buffer
        superseded, // a newer request of this deck was delivered first; nothing was pushed
        queueFull,  // the queue stayed full for every attempt
        stopped     // the caller asked to stop while waiting for room
    };

    explicit TrackDelivery(TrackQueue& queueToFeed) : queue(queueToFeed) {}

    // Message thread, when a load is requested: the request's sequence number.
    std::uint64_t beginRequest() noexcept;

    // Loader thread: pushes the buffer unless a newer request was delivered already, retrying
    // while the queue is full (the audio thread empties one slot per block). Never holds anything
    // the audio thread waits for.
    // `announce` runs right after a successful push, still in push order, so that reports of two
    // loads reach the message thread in the order their buffers reached the deck.
    Outcome deliver(std::uint64_t sequence, const TrackBuffer::Ptr& track,
                    const std::function<bool()>& shouldStop, const std::function<void()>& announce = {});

private:
    TrackQueue& queue;
    std::mutex pushLock;             // taken only by loader threads
    std::uint64_t latestRequest = 0; // guarded by requestLock
    std::uint64_t lastDelivered = 0; // guarded by pushLock
    std::mutex requestLock;

    JUCE_DECLARE_NON_COPYABLE(TrackDelivery)
};

} // namespace mv
