#pragma once

namespace mv
{

// How a deck finds the tempo master's beat and bar lines for a quantised start.
class MasterClockSource
{
public:
    virtual ~MasterClockSource() = default;

    // Audio thread. Output samples from the start of the calling deck's current block to the
    // master deck's next boundary of `beats` beats; negative when no master with a tempo plays.
    virtual double samplesToBoundary(int beats) = 0;
};

} // namespace mv
