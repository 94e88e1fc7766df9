#include "analysis/TempoDetector.h"
#include "support/GeneratedSong.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{

mv::TempoDetector::Result detectTempo(const juce::AudioBuffer<float>& audio, double sampleRateHz)
{
    mv::TempoDetector detector(sampleRateHz, {});
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        detector.processSample((left[i] + right[i]) * 0.5f);
    return detector.estimate();
}

// Distance between two beat times on a circle of one beat period.
double beatPhaseError(double offsetSeconds, double truthSeconds, double bpm)
{
    const double period = 60.0 / bpm;
    const double difference = std::fmod(offsetSeconds - truthSeconds, period);
    return std::min(std::abs(difference), period - std::abs(difference));
}

} // namespace

TEST(TempoDetector, ClickTracksGiveTempoWithinElevenThousandthsAndFirstBeatWithinThreeMilliseconds)
{
    constexpr double kFirstBeatSeconds = 0.2371;
    // The grid fit's precision over a minute of clicks. The offset's share of it is mostly the
    // half hop by which a beat is placed before its onset's frame (2.9 ms at 44.1 kHz).
    constexpr double kBpmTolerance = 0.011;
    constexpr double kFirstBeatToleranceSeconds = 0.003;

    // At 192 kHz the envelope runs at 750 frames a second, and the metrical analysis groups them.
    for (const double sampleRate : {44100.0, 48000.0, 192000.0})
    {
        for (const double bpm : {80.0, 95.5, 123.45, 128.0, 140.0, 174.0})
        {
            mv::test::ClickTrack spec;
            spec.bpm = bpm;
            spec.firstBeatSeconds = kFirstBeatSeconds;
            spec.seconds = 60.0;
            spec.sampleRateHz = sampleRate;

            const auto result = detectTempo(mv::test::makeClickTrack(spec), sampleRate);
            SCOPED_TRACE(testing::Message() << bpm << " BPM at " << sampleRate << " Hz: found " << result.bpm
                                            << " BPM, offset " << result.gridOffset << " s");
            EXPECT_NEAR(result.bpm, bpm, kBpmTolerance);
            EXPECT_GE(result.gridOffset, 0.0);
            EXPECT_LT(result.gridOffset, 60.0 / result.bpm);
            // The first beat itself lies inside the first period, so no wrap is needed.
            EXPECT_NEAR(result.gridOffset, kFirstBeatSeconds, kFirstBeatToleranceSeconds);
        }
    }
}

TEST(TempoDetector, TemposOutsideTheRangeFoldIntoIt)
{
    struct Case
    {
        double playedBpm, expectedBpm;
    };
    for (const double sampleRate : {44100.0, 48000.0})
    {
        for (const auto& c : {Case{70.0, 140.0}, Case{190.0, 95.0}})
        {
            mv::test::ClickTrack spec;
            spec.bpm = c.playedBpm;
            spec.firstBeatSeconds = 0.1;
            spec.seconds = 60.0;
            spec.sampleRateHz = sampleRate;

            const auto result = detectTempo(mv::test::makeClickTrack(spec), sampleRate);
            SCOPED_TRACE(testing::Message() << c.playedBpm << " BPM at " << sampleRate << " Hz");
            EXPECT_NEAR(result.bpm, c.expectedBpm, 0.02);
            // Either grid is right as long as its beats fall on played beats.
            EXPECT_LT(beatPhaseError(result.gridOffset, 0.1, std::max(c.playedBpm, c.expectedBpm)), 0.006);
        }
    }
}

// Drums alone state the beat: a drum-and-bass break is not halved, a hip-hop break at half that
// tempo is not doubled, and syncopated figures (3+3+2 snares, a kick on the and of three) do not
// pass for a beat two thirds or three quarters as long. Congas and a shaker on every off-beat
// sixteenth make the eighths pulse as strongly as the beats: a slow groove under them keeps its
// tempo, and a fast break under them is still not halved.
TEST(TempoDetector, DrumPatternsKeepTheirMetricalLevel)
{
    using mv::test::DrumStyle;
    struct Case
    {
        DrumStyle style;
        double bpm;
        bool offbeatPercussion;
    };
    // clang-format off
    const Case cases[] = {
        {DrumStyle::breakbeat, 172.0, false}, {DrumStyle::breakbeat, 164.0, false},
        {DrumStyle::breakbeat, 86.0, false},  {DrumStyle::breakbeat, 97.0, false},
        {DrumStyle::dembow, 95.0, false},     {DrumStyle::twoStep, 132.0, false},
        {DrumStyle::halfTime, 140.0, false},  {DrumStyle::fourOnTheFloor, 124.0, false},
        {DrumStyle::dembow, 90.0, true},      {DrumStyle::dembow, 85.0, true},
        {DrumStyle::breakbeat, 88.0, true},   {DrumStyle::breakbeat, 176.0, true}};
    // clang-format on

    for (const double sampleRate : {44100.0, 48000.0})
    {
        for (const auto& c : cases)
        {
            mv::test::SongSpec spec;
            spec.drums = c.style;
            spec.bpm = c.bpm;
            spec.offbeatPercussion = c.offbeatPercussion;
            spec.sampleRateHz = sampleRate;
            spec.seconds = 30.0;
            spec.hasLead = false;
            spec.bassGainDb = spec.chordsGainDb = -200.0f; // drums only
            spec.seed = (juce::int64)(c.bpm * 10.0);

            const auto result = detectTempo(mv::test::makeSong(spec).audio, sampleRate);
            EXPECT_NEAR(result.bpm, c.bpm, 0.005 * c.bpm)
                << mv::test::toString(c.style) << (c.offbeatPercussion ? " with percussion" : "") << " at "
                << c.bpm << " BPM, " << sampleRate << " Hz";
        }
    }
}

// In bars of three with loud ones and quiet other beats, two beats of two thirds the tempo span a
// bar and repeat as strongly as the bars do; that slower level barely pulses on its own beats,
// and the beat is the real one.
TEST(TempoDetector, BarsOfThreeWithQuietBeatsAreNotReadAtTwoThirdsOfTheTempo)
{
    for (const double bpm : {150.0, 164.0, 170.0})
    {
        mv::test::ClickTrack spec;
        spec.bpm = bpm;
        spec.seconds = 30.0;
        spec.level = 0.1f;
        spec.accentEvery = 3;
        spec.accentLevel = 1.0f;

        const auto result = detectTempo(mv::test::makeClickTrack(spec), spec.sampleRateHz);
        EXPECT_NEAR(result.bpm, bpm, 0.005 * bpm) << bpm << " BPM";
    }
}

// Clicks on the beats and quieter ones after each, from straight eighths to a full triplet
// shuffle: the reported off-beat delay is where the quieter clicks are.
TEST(TempoDetector, OffbeatDelayFollowsTheSwing)
{
    constexpr double kBpm = 96.0;
    constexpr double kFirstBeatSeconds = 0.1;
    constexpr double kToleranceSeconds = 0.004;
    const double beatSeconds = 60.0 / kBpm;

    for (const double offbeatBeats : {0.5, 0.6, 2.0 / 3.0})
    {
        mv::test::ClickTrack beats;
        beats.bpm = kBpm;
        beats.firstBeatSeconds = kFirstBeatSeconds;
        beats.level = 0.6f;
        auto offbeats = beats;
        offbeats.firstBeatSeconds = kFirstBeatSeconds + offbeatBeats * beatSeconds;
        offbeats.level = 0.3f;

        auto audio = mv::test::makeClickTrack(beats);
        const auto offbeatClicks = mv::test::makeClickTrack(offbeats);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.addFrom(c, 0, offbeatClicks, c, 0, audio.getNumSamples());

        const auto result = detectTempo(audio, beats.sampleRateHz);
        ASSERT_NEAR(result.bpm, kBpm, 0.005 * kBpm) << offbeatBeats;
        ASSERT_LT(beatPhaseError(result.gridOffset, kFirstBeatSeconds, kBpm), kToleranceSeconds)
            << offbeatBeats;
        EXPECT_NEAR(result.offbeatDelaySeconds, offbeatBeats * beatSeconds, kToleranceSeconds)
            << offbeatBeats;
    }
}

TEST(TempoDetector, SilenceAndTooShortInputGiveNoTempo)
{
    struct Case
    {
        const char* name;
        int numSamples;
        bool clicks;
    };
    const Case cases[] = {
        {"silence", 44100 * 20, false},
        {"63 frames", 63 * 256, true},
        {"64 frames, fewer than the longest lag", 64 * 256 + 255, true},
        {"131 frames of silence", 131 * 256, false},
    };

    for (const auto& c : cases)
    {
        mv::test::ClickTrack spec;
        spec.bpm = 128.0;
        spec.seconds = c.numSamples / 44100.0 + 1.0;
        const auto clicks = mv::test::makeClickTrack(spec);

        mv::TempoDetector detector(44100.0, {});
        for (int i = 0; i < c.numSamples; ++i)
            detector.processSample(c.clicks ? clicks.getSample(0, i) : 0.0f);

        const auto result = detector.estimate();
        EXPECT_EQ(result.bpm, 0.0) << c.name;
        EXPECT_EQ(result.gridOffset, 0.0) << c.name;
    }
}

TEST(TempoDetector, UnusableSampleRatesGiveNoTempo)
{
    mv::test::ClickTrack spec;
    spec.seconds = 10.0;
    const auto clicks = mv::test::makeClickTrack(spec);

    for (const double rate : {0.0, -44100.0, std::nan(""), HUGE_VAL, 1.0e12, 100.0})
    {
        mv::TempoDetector detector(rate, {});
        for (int i = 0; i < clicks.getNumSamples(); ++i)
            detector.processSample(clicks.getSample(0, i));

        EXPECT_EQ(detector.estimate().bpm, 0.0) << rate;
        EXPECT_EQ(detector.estimate().gridOffset, 0.0) << rate;
    }
}

TEST(TempoDetector, NonsensicalTempoRangeGivesNoTempo)
{
    mv::test::ClickTrack spec;
    spec.seconds = 10.0;
    const auto clicks = mv::test::makeClickTrack(spec);

    for (const auto& settings :
         {mv::TempoDetector::Settings{0.0, 175.0, 256}, mv::TempoDetector::Settings{-80.0, 175.0, 256},
          mv::TempoDetector::Settings{175.0, 80.0, 256}})
    {
        mv::TempoDetector detector(44100.0, settings);
        for (int i = 0; i < clicks.getNumSamples(); ++i)
            detector.processSample(clicks.getSample(0, i));
        EXPECT_EQ(detector.estimate().bpm, 0.0) << settings.minBpm << " .. " << settings.maxBpm;
    }
}

TEST(TempoDetector, WrappedOffsetStaysInsideOneBeat)
{
    const double period = 60.0 / 128.0;
    struct Case
    {
        double offset, expected;
    };
    const Case cases[] = {
        {-1e-17, 0.0}, // would round up to exactly one period
        {-1e-300, 0.0}, {-0.1, period - 0.1}, {0.0, 0.0}, {period, 0.0}, {2.5 * period, 0.5 * period},
    };
    for (const auto& c : cases)
    {
        const double wrapped = mv::TempoDetector::wrapOffset(c.offset, period);
        EXPECT_GE(wrapped, 0.0) << c.offset;
        EXPECT_LT(wrapped, period) << c.offset;
        EXPECT_NEAR(wrapped, c.expected, 1e-12) << c.offset;
    }
}

TEST(TempoDetector, PriorAndInterpolationFollowTheirDefinitions)
{
    EXPECT_DOUBLE_EQ(mv::TempoDetector::tempoPrior(128.0), 1.0);
    EXPECT_NEAR(mv::TempoDetector::tempoPrior(256.0), std::exp(-0.5 / 0.49), 1e-12);
    EXPECT_DOUBLE_EQ(mv::TempoDetector::tempoPrior(64.0), mv::TempoDetector::tempoPrior(256.0));

    const std::vector<float> values{1.0f, 3.0f, 2.0f};
    EXPECT_DOUBLE_EQ(mv::TempoDetector::sampleEnvelope(values, -4.0), 1.0);
    EXPECT_DOUBLE_EQ(mv::TempoDetector::sampleEnvelope(values, 0.25), 1.5);
    EXPECT_DOUBLE_EQ(mv::TempoDetector::sampleEnvelope(values, 1.5), 2.5);
    EXPECT_DOUBLE_EQ(mv::TempoDetector::sampleEnvelope(values, 7.0), 2.0);
}

// The estimate over a long mix takes seconds (about 2 s for two hours): all that time it has to
// show the analysis queue and the loader that it is making progress, or they would count it as
// stuck on a dead share and start other work beside it; and it has to stop when asked.
TEST(TempoDetector, ATwoHourMixShowsProgressThroughoutTheEstimateAndStopsWhenAsked)
{
    constexpr double kRate = 44100.0, kBpm = 128.0, kMinutes = 120.0;
    constexpr int kHop = 256;
    // Half the time after which a job without progress counts as stuck.
    constexpr double kLongestSilenceMs = 1000.0;

    // The envelope's frames are fed directly: a kick on every beat and a hat between.
    mv::TempoDetector detector(kRate, {});
    const double framesPerBeat = kRate / kHop * 60.0 / kBpm;
    const auto numFrames = (int)(kMinutes * 60.0 * kRate / kHop);
    for (int i = 0; i < numFrames; ++i)
    {
        const bool kick = std::fmod((double)i, framesPerBeat) < 1.0;
        const bool hat = std::fmod((double)i + 0.5 * framesPerBeat, framesPerBeat) < 1.0;
        detector.appendFrame({kick ? 50.0 : 0.01, 0.01, hat ? 10.0 : 0.01});
    }

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> asked{Clock::now()};
    const auto result = detector.estimate(
        [&asked]
        {
            asked.push_back(Clock::now());
            return false;
        });
    asked.push_back(Clock::now());

    EXPECT_NEAR(result.bpm, kBpm, 0.01);
    double longestMs = 0.0;
    for (size_t i = 1; i < asked.size(); ++i)
        longestMs =
            std::max(longestMs, std::chrono::duration<double, std::milli>(asked[i] - asked[i - 1]).count());
    EXPECT_LT(longestMs, kLongestSilenceMs)
        << "over " << std::chrono::duration<double, std::milli>(asked.back() - asked.front()).count()
        << " ms, asked " << asked.size() - 2 << " times";

    // Asked to stop, it gives up at once, without a tempo.
    int questions = 0;
    const auto stopped = detector.estimate([&questions] { return ++questions >= 3; });
    EXPECT_EQ(stopped.bpm, 0.0);
    EXPECT_LE(questions, 4);
}
