#include "KeyLockStretcherMeasures.h"
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
namespace measures = mv::test::keylock;

constexpr double kTrackRate = 44100.0;
constexpr double kDeviceRate = 48000.0;
constexpr double kStep = kTrackRate / kDeviceRate;
constexpr float kAmplitude = 0.5f;

struct KeyLockDeck
{
    mv::test::DeckRig rig;

    explicit KeyLockDeck(double tempo,
                         mv::TrackBuffer::Ptr track = mv::test::makeSineTrack(kTrackRate, 20.0, 440.0,
                                                                              kAmplitude),
                         double deviceRateHz = kDeviceRate)
        : rig(deviceRateHz, 480)
    {
        rig.controls.quantise = false;
        rig.controls.snap = false;
        rig.controls.keyLock = true;
        rig.controls.tempo = tempo;
        rig.deck.prepare({deviceRateHz, 480, 2}); // the tempo is in place from the first block
        rig.load(std::move(track));
        rig.render(480);
    }
};

// The steepest slope of a sine, per output sample.
float sineSlope(double hz)
{
    return kAmplitude * (float)(juce::MathConstants<double>::twoPi * hz / kDeviceRate);
}
} // namespace

TEST(DeckKeyLock, KeepsThePitchWhileThePositionFollowsTheTempo)
{
    // The last case tells the stretcher both rates: the search must reach 40 Hz in a 96 kHz
    // track, and a hop must last as long on a 192 kHz device as on a 48 kHz one.
    struct Case
    {
        double hz, tempo, trackRateHz = kTrackRate, deviceRateHz = kDeviceRate;
    } cases[] = {{440.0, 0.92}, {440.0, 1.08}, {55.0, 1.25}, {40.0, 1.08, 96000.0, 192000.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.tempo << ", track at " << c.trackRateHz
                                        << " Hz, device at " << c.deviceRateHz << " Hz");
        KeyLockDeck d(c.tempo, mv::test::makeSineTrack(c.trackRateHz, 3.0, c.hz, kAmplitude), c.deviceRateHz);
        d.rig.send(mv::DeckCommand::play);
        // Not a multiple of the hop: the position is the heard one, not a hop ahead.
        const int samples = (int)(1.25 * c.deviceRateHz), skipped = (int)(0.1 * c.deviceRateHz);
        const auto out = d.rig.renderJoined(samples, {480, 333});
        EXPECT_NEAR(d.rig.deck.getPositionFrames(), samples * c.tempo * c.trackRateHz / c.deviceRateHz, 1e-6);
        const double heard = measures::partialFrequencyHz(out.getReadPointer(0, skipped), samples - skipped,
                                                          c.deviceRateHz, c.hz);
        EXPECT_LE(std::abs(measures::centsBetween(heard, c.hz)), 5.0);
    }

    // Without key lock the same tempo raises the pitch.
    KeyLockDeck d(1.08);
    d.rig.controls.keyLock = false;
    d.rig.send(mv::DeckCommand::play);
    const auto out = d.rig.renderJoined(20000, {480});
    EXPECT_NEAR(mv::test::peakFrequencyHz(out.getReadPointer(0, 2048), 16384, kDeviceRate), 440.0 * 1.08,
                1.0);
}

TEST(DeckKeyLock, HeardOnsetsFollowTheTransport)
{
    // Each hop is planned where the transport will be when it starts; planned where it was one
    // hop earlier, everything would be heard a hop late.
    const auto bursts = measures::makeBursts(6.0, kTrackRate, 5);
    const auto track = mv::test::makeTrack(kTrackRate, bursts.audio.getNumSamples(), 120.0, 0.0,
                                           [&](int i) { return bursts.audio.getSample(0, i); });
    for (double tempo : {0.92, 1.25})
    {
        SCOPED_TRACE(tempo);
        KeyLockDeck d(tempo, track);
        d.rig.send(mv::DeckCommand::play);
        const int samples = (int)(5.5 / tempo * kDeviceRate);
        const auto out = d.rig.renderJoined(samples, {64, 333});
        const auto m =
            measures::measureBursts(out.getReadPointer(0), samples, kDeviceRate, bursts.onsetFrames,
                                    [tempo](int frame) { return frame / (tempo * kStep); });
        ASSERT_GE(m.bursts, 15);
        EXPECT_LE(std::abs(m.meanOnsetOffsetMs),
                  500.0 * d.rig.deck.getStretcher().getHopSamples() / kDeviceRate);
        EXPECT_LE(m.worstPreEchoDb, -40.0);
    }
}

TEST(DeckKeyLock, SpreadsEachHopsWorkOverTheBlocksBeforeIt)
{
    // With 64-sample blocks a hop lasts eight blocks; the next hop's search and grain are shared
    // out among them instead of landing in the block where the hop starts.
    constexpr int kBlock = 64;
    constexpr int kBlocks = 400;
    KeyLockDeck d(1.08);
    d.rig.send(mv::DeckCommand::play);
    d.rig.renderJoined(4800, {kBlock}); // past the start, whose first grain is made at once

    const auto& stretcher = d.rig.deck.getStretcher();
    const auto first = stretcher.getCompletedWorkUnits();
    std::int64_t most = 0;
    for (int b = 0; b < kBlocks; ++b)
    {
        const auto before = stretcher.getCompletedWorkUnits();
        d.rig.render(kBlock);
        most = std::max(most, stretcher.getCompletedWorkUnits() - before);
    }

    const int hop = stretcher.getHopSamples();
    const double unitsPerHop = (double)(stretcher.getCompletedWorkUnits() - first) * hop / (kBlock * kBlocks);
    ASSERT_GT(unitsPerHop, 20.0); // the search ran
    // A block that spans the start of a hop does the last share of one hop and the first of the next.
    EXPECT_LE((double)most, unitsPerHop * kBlock / hop + 3.0);
}

TEST(DeckKeyLock, SeeksLoopsStartsAndTogglesDoNotClick)
{
    KeyLockDeck d(1.08);
    auto& rig = d.rig;
    std::vector<float> heard;
    auto play = [&](int samples)
    {
        const auto out = rig.renderJoined(samples, {480});
        heard.insert(heard.end(), out.getReadPointer(0), out.getReadPointer(0) + samples);
    };

    play(960);
    rig.send(mv::DeckCommand::play); // starts from silence
    play(9600);
    rig.send(mv::DeckCommand::seek, 0, 7.3219);
    play(9600);
    rig.send(mv::DeckCommand::beatLoop, 0, 0.37); // wraps about every 7500 output samples
    play(40000);
    rig.send(mv::DeckCommand::exitLoop);
    play(4800);
    rig.controls.keyLock = false; // fades over to varispeed
    play(4800);
    rig.controls.keyLock = true; // and back
    play(4800);

    // Crossfades mix the tone with itself at another phase, or with the varispeed tone at 1.08x.
    const float limit = 1.15f * sineSlope(440.0 * 1.08);
    EXPECT_LE(mv::test::largestStep(heard.data(), 1, (int)heard.size()), limit);
    EXPECT_GT(mv::test::rmsOf(heard.data() + 20000, 40000), 0.3); // it did keep playing
}

TEST(DeckKeyLock, SwitchingKeyLockOnDoesNotReplayStaleAudio)
{
    // A tone for two seconds, then silence.
    auto track = mv::test::makeTrack(
        kTrackRate, (int)kTrackRate * 6, 120.0, 0.0,
        [](int i) { return i < 2 * (int)kTrackRate ? kAmplitude * (float)std::sin(0.0627 * i) : 0.0f; });
    KeyLockDeck d(1.0, track);
    d.rig.send(mv::DeckCommand::play);
    d.rig.renderJoined(24000, {480});
    d.rig.controls.keyLock = false;
    d.rig.renderJoined(4800, {480});
    d.rig.send(mv::DeckCommand::seek, 0, 4.0);
    d.rig.renderJoined(4800, {480});
    d.rig.controls.keyLock = true;
    const auto out = d.rig.renderJoined(4800, {480});
    EXPECT_LT(out.getMagnitude(0, 0, out.getNumSamples()), 1e-3f); // only the filters' decay
}

TEST(DeckKeyLock, HeldJumpLandsOnTheGridLineLikeVarispeed)
{
    // Quantised hot-cue jump at 120 BPM on a 44.1 kHz track: held until frame 44100, then the
    // deck continues from the hot cue with the advance since the grid line carried over.
    for (bool keyLock : {true, false})
    {
        SCOPED_TRACE(keyLock);
        KeyLockDeck d(1.08);
        d.rig.controls.keyLock = keyLock;
        d.rig.controls.quantise = true;
        d.rig.send(mv::DeckCommand::setHotCue, 0, 10.0);
        d.rig.send(mv::DeckCommand::seek, 0, 30000.0 / kTrackRate);
        d.rig.send(mv::DeckCommand::play);
        d.rig.render(480);
        d.rig.send(mv::DeckCommand::jumpToHotCue, 0);
        d.rig.renderJoined(48000, {480});

        const double r = 1.08 * kStep;
        const double startFrames = 30000.0 + 480 * r;
        const double samplesToLine = std::ceil((44100.0 - startFrames) / r);
        const double expected = 10.0 * kTrackRate + (48000 - samplesToLine) * r;
        EXPECT_NEAR(d.rig.deck.getPositionFrames(), expected, 1.0);
    }
}

TEST(DeckKeyLock, OutputDoesNotDependOnTheBlockSizes)
{
    // Hops follow the transport, not the device's blocks. The filter knob stays where it is: its
    // cutoff steps once per block while it moves, by design.
    auto renderWith = [](std::vector<int> sizes)
    {
        KeyLockDeck d(1.08);
        d.rig.send(mv::DeckCommand::play);
        d.rig.send(mv::DeckCommand::beatLoop, 0, 0.5);
        return d.rig.renderJoined(30000, sizes);
    };
    const auto reference = renderWith({480});
    const auto irregular = renderWith({64, 333, 1000, 7});
    for (int i = 0; i < reference.getNumSamples(); ++i)
        ASSERT_NEAR(reference.getSample(0, i), irregular.getSample(0, i), 1e-6f) << i;
}
