#pragma once

#include <array>
#include <atomic>

namespace mv
{

class TrackBuffer;

// What a deck publishes for polling. Written only by the audio thread, once per block or when a
// command changes it; loaded by everyone else without a lock. Fields may come from two
// different blocks.
struct DeckStatus
{
    static constexpr int kNumHotCues = 4;

    DeckStatus() noexcept
    {
        for (auto& h : hotCueSeconds)
            h.store(-1.0);
    }

    std::atomic<float> level{0.0f};    // peak of the last block after the gain stage
    std::atomic<float> progress{0.0f}; // position / max(last frame, 1)
    std::atomic<double> positionSeconds{0.0};
    std::atomic<double> bpm{0.0};
    std::atomic<double> effectiveBpm{0.0}; // bpm x tempo, phase correction not included
    std::atomic<double> gridOffset{0.0};   // seconds, the grid offset in use
    std::atomic<bool> loaded{false};       // a track has been adopted; never cleared
    // The adopted track, for telling which load the other fields describe. Identity only: never
    // dereferenced outside the audio thread.
    std::atomic<const TrackBuffer*> track{nullptr};
    std::atomic<bool> playing{false};
    std::array<std::atomic<double>, kNumHotCues> hotCueSeconds; // -1 = unset
    std::atomic<bool> looping{false};
    std::atomic<double> loopStartSeconds{0.0};
    std::atomic<double> loopEndSeconds{0.0};

    // A quantised start is counting down to the master's boundary. Cue reads it so that a
    // press during the wait cancels the start instead of setting a new cue point.
    std::atomic<bool> waitingForStart{false};
};

} // namespace mv
