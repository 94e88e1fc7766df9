#pragma once

#include <cstdint>

namespace mv
{

// One discrete deck action on its way to the audio thread. A plain value: copying it never
// allocates, so it can sit in a fixed ring.
struct DeckCommand
{
    enum Kind : std::uint8_t
    {
        play = 0,
        pause = 1,
        returnToCue = 2,
        setCuePoint = 3,
        jumpToCue = 4,
        cuePlay = 5,
        alignSeek = 6,
        seek = 7,
        beatJump = 8,
        nudge = 9,
        setGridOffset = 10,
        resetGridOffset = 11,
        setHotCue = 12,
        jumpToHotCue = 13,
        clearHotCue = 14,
        beatLoop = 15,
        exitLoop = 16,
        loopIn = 17,
        loopOut = 18,
        setLoopActive = 19
    };

    static constexpr int kNumKinds = 20; // codes at or above this pass the queue and are ignored

    std::uint8_t kind = 0;
    std::int32_t index = 0; // hot cue 0 ... 3 or a signed beat count
    double value = 0.0;     // seconds, beats or a flag
};

} // namespace mv
