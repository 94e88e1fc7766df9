// How the end-to-end tests read a capture's track positions on a busy machine: a jump is judged
// only where the server served every period in time, and a glitch across which the track fell
// behind by the periods it missed does not break the track's line.

#include "RisingToneTrack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using mv::test::continuousRuns;
using mv::test::jumpBackSeconds;
using mv::test::kTraceHopSeconds;
using mv::test::playsFromTheStart;
using mv::test::servedAcross;
using mv::test::UnservedTime;

constexpr double kPeriodSeconds = 512.0 / 48000.0;

// The track positions of a capture: `seconds` of track from `from`, then silence (NaN) for
// `silentSeconds`, appended step by step.
void play(std::vector<double>& positions, double from, double seconds)
{
    for (int k = 0; k < (int)std::lround(seconds / kTraceHopSeconds); ++k)
        positions.push_back(from + k * kTraceHopSeconds);
}

void silence(std::vector<double>& positions, double seconds)
{
    positions.insert(positions.end(), (size_t)std::lround(seconds / kTraceHopSeconds), std::nan(""));
}

TEST(CaptureReading, AJumpIsJudgedOnlyWhereTheServerServedItInTime)
{
    // Two passes of a 2 s loop from 5.5 s of the track.
    std::vector<double> positions;
    play(positions, 5.5, 2.0);
    play(positions, 5.5, 2.0);

    struct Case
    {
        const char* name;
        UnservedTime unserved;
        bool served;
    };
    const Case cases[] = {
        {"all served", {}, true},
        {"a late period at the jump", {{2.05}, {}, kPeriodSeconds}, false},
        {"a missed stretch just before the jump", {{}, {{1.9, 1.95}}, kPeriodSeconds}, false},
        {"a late period a second before", {{1.0}, {}, kPeriodSeconds}, true},
        {"a missed stretch a second after", {{}, {{3.0, 3.05}}, kPeriodSeconds}, true},
    };

    for (const auto& c : cases)
    {
        const auto runs = continuousRuns(positions, c.unserved);
        ASSERT_EQ(runs.size(), 2u) << c.name;
        EXPECT_EQ(servedAcross(runs[0], runs[1], c.unserved), c.served) << c.name;
        EXPECT_NEAR(jumpBackSeconds(runs[0], runs[1]), 2.0, 0.005) << c.name;
    }
}

TEST(CaptureReading, ATrackThatFellBehindAcrossMissedPeriodsStaysOnOneRun)
{
    // The server ran nothing for 0.4 s: the capture is silent there and the track goes on where it
    // stopped, 0.4 s behind the capture's clock.
    std::vector<double> positions;
    play(positions, 0.0, 2.0);
    silence(positions, 0.4);
    play(positions, 2.0, 2.0);

    const UnservedTime missed{{}, {{2.0, 2.4}}, kPeriodSeconds};
    EXPECT_EQ(continuousRuns(positions, missed).size(), 1u);

    // Without the missed periods to explain it, the same step back is a jump.
    EXPECT_EQ(continuousRuns(positions, UnservedTime{}).size(), 2u);
    EXPECT_NEAR(missed.mostLagSeconds(1.5, 3.0), 0.4, 1e-9);
}

TEST(CaptureReading, TheTracksStartLostToGarbledPeriodsStillTellsWhereTheDeckStarted)
{
    // Pressed at 1 s of the capture; heard from 2.5 s on, 1.2 s into the track.
    std::vector<double> positions;
    silence(positions, 2.5);
    play(positions, 1.2, 3.0);
    const auto runs = continuousRuns(positions);
    ASSERT_EQ(runs.size(), 1u);

    const UnservedTime garbled{{1.8, 2.0, 2.2}, {}, kPeriodSeconds};
    EXPECT_TRUE(playsFromTheStart(runs[0], 1.0, garbled, 0.3));
    EXPECT_FALSE(playsFromTheStart(runs[0], 1.0, UnservedTime{}, 0.3))
        << "served in time, the start was heard";
    EXPECT_FALSE(playsFromTheStart(runs[0], 2.0, garbled, 0.3))
        << "further into the track than the press allows";
}

} // namespace
