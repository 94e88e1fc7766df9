/*
 * Checks what the panel shows rather than what it sends. Two pure formatters come first, for time
 * and pitch; then comes a deck-A panel whose labels, LEDs, toggles and sliders are refreshed by
 * tick() from the engine's status and controls. Each test sets status or control values, calls
 * tick(), and reads back the text, colours, the ledColour property or pixels of a snapshot. Blink
 * checks count the ticks since the panel was built, so their phase depends on every earlier tick
 * in the same test.
 */
#include "DeckPanelFixture.h"

#include "analysis/MusicalKey.h"
#include "decks/CueColours.h"

#include <cmath>
#include <limits>

namespace mv::test
{
namespace
{

// The time's colour in the last 30 s while playing; the blink lowers only its alpha.
const juce::Colour kTimeRed{0xffff4d4d};

// An absent ledColour property reads as 0, which the tests treat as unlit; the cast through int
// gives an ARGB word to compare with getARGB().
juce::uint32 ledOf(juce::Component& c)
{
    return (juce::uint32)(int)c.getProperties().getWithDefault("ledColour", 0);
}

juce::Colour offTextOf(juce::Component& c)
{
    return c.findColour(juce::TextButton::textColourOffId);
}

// At 1000 frames a second, 216.1 s gives 216100 frames, and that length lets the panel work out
// the remaining time. A keyPitch of -1 means no key.
TrackBuffer::Ptr makeTrack(double seconds, int keyPitch, bool minor)
{
    constexpr double rate = 1000.0;
    TrackBuffer::Ptr track = new TrackBuffer(2, (int)(seconds * rate), rate);
    track->name = "Night Drive";
    track->keyPitch = keyPitch;
    track->keyMinor = minor;
    return track;
}

class DeckPanelDisplay : public DeckPanelFixture
{
};

// Seconds are truncated, not rounded, so 59.99 shows 0:59. Negative and NaN show 0:00, and 1e300
// is capped at 1440:00.
TEST(DeckTime, FormatsMinutesAndTwoDigitSeconds)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {{185.0, "3:05"},   {4500.0, "75:00"}, {59.99, "0:59"},
                 {0.0, "0:00"},     {-3.0, "0:00"},    {std::numeric_limits<double>::quiet_NaN(), "0:00"},
                 {1e300, "1440:00"}};

    for (const auto& c : cases)
        EXPECT_EQ(formatDeckTime(c.seconds), c.text) << c.seconds;
}

// (tempo - 1) × 100 is rounded to one decimal before the sign is chosen. So 0.99996 gives -0.004,
// rounds to 0.0 and shows +0.0%, never -0.0%, while 0.9994 gives -0.06 and shows -0.1%. NaN shows
// an empty text.
TEST(DeckPitch, RoundsBeforeChoosingTheSign)
{
    const struct
    {
        double tempo;
        const char* text;
    } cases[] = {{1.025, "+2.5%"},   {0.92, "-8.0%"},   {1.0, "+0.0%"},  {0.99996, "+0.0%"},
                 {1.00004, "+0.0%"}, {0.9994, "-0.1%"}, {1.5, "+50.0%"}, {0.5, "-50.0%"}};

    for (const auto& c : cases)
        EXPECT_EQ(formatPitchPercent(c.tempo), c.text) << c.tempo;

    EXPECT_EQ(formatPitchPercent(std::numeric_limits<double>::quiet_NaN()), "");
}

// Four taps 0.5 s apart give three intervals and 60 / 0.5 = 120 BPM; three taps report nothing.
// The 2.5 s gap before 14.0 restarts the series, and taps 0.2 s apart mean 300 BPM, which is
// clamped to 250.
TEST_F(DeckPanelDisplay, TapTempoAveragesTheSeriesAndStartsAgainAfterAPause)
{
    std::vector<double> reported;
    panel->onBpmChanged = [&](double bpm) { reported.push_back(bpm); };

    for (double t : {10.0, 10.5, 11.0})
        panel->tapTempo(t);

    EXPECT_TRUE(reported.empty()) << "three taps set nothing";

    panel->tapTempo(11.5);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_DOUBLE_EQ(reported[0], 120.0);
    EXPECT_DOUBLE_EQ(controls().manualBpm.load(), 120.0);

    panel->tapTempo(14.0);
    EXPECT_EQ(reported.size(), 1u) << "a tap after more than 2 s starts a new series";

    for (double t : {14.2, 14.4, 14.6})
        panel->tapTempo(t);

    EXPECT_DOUBLE_EQ(controls().manualBpm.load(), 250.0) << "300 BPM is clamped";

    // Nine more taps at 0.5 s: only the last eight count, so the old 0.2 s taps drop out.
    for (int i = 1; i <= 8; ++i)
        panel->tapTempo(14.6 + 0.5 * i);

    EXPECT_NEAR(controls().manualBpm.load(), 120.0, 1e-9);

    // While the grid is locked, taps neither report a BPM nor change the manual one.
    panel->setGridLocked(true);
    const auto before = reported.size();

    for (double t : {30.0, 30.25, 30.5, 30.75})
        panel->tapTempo(t);

    EXPECT_EQ(reported.size(), before) << "a locked grid keeps its BPM";
    EXPECT_NEAR(controls().manualBpm.load(), 120.0, 1e-9);
}

// Values are clamped to 40 to 250, so -5 becomes 40; NaN and infinity are ignored and leave
// 128.25. getEffectiveBpm prefers a non-zero manual BPM, and 0 falls back to the detected one.
TEST_F(DeckPanelDisplay, ManualBpmIsClampedAndRefusesNonsense)
{
    const struct
    {
        double in, stored;
    } cases[] = {{39.0, 40.0}, {-5.0, 40.0}, {250.5, 250.0}, {128.25, 128.25}};

    for (const auto& c : cases)
    {
        panel->setManualBpm(c.in);
        EXPECT_DOUBLE_EQ(controls().manualBpm.load(), c.stored) << c.in;
    }

    panel->setManualBpm(std::numeric_limits<double>::quiet_NaN());
    panel->setManualBpm(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(controls().manualBpm.load(), 128.25);

    status().bpm = 100.0;
    EXPECT_DOUBLE_EQ(panel->getEffectiveBpm(), 128.25);
    controls().manualBpm = 0.0;
    EXPECT_DOUBLE_EQ(panel->getEffectiveBpm(), 100.0);
}

// Loading a track clears the manual BPM. Pitch class 9, minor, shows the Camelot name then the
// standard one, 8A Am, in that key's colour; with no key the text is empty and the colour is the
// deck's. A null track changes neither the title nor the manual BPM.
TEST_F(DeckPanelDisplay, TrackInfoShowsKeyNameAndResetsTheManualBpm)
{
    controls().manualBpm = 126.0;
    panel->setTrackInfo(makeTrack(30.0, 9, true));

    const MusicalKey aMinor{9, true};
    EXPECT_EQ(textOf("key"), aMinor.toCamelotString() + " " + aMinor.toStandardString());
    EXPECT_EQ(textOf("key"), "8A Am");
    EXPECT_EQ(colourOf("key"), getKeyColour(aMinor));
    EXPECT_EQ(textOf("title"), "Night Drive");
    EXPECT_EQ(controls().manualBpm.load(), 0.0);

    panel->setTrackInfo(makeTrack(30.0, -1, false));
    EXPECT_EQ(textOf("key"), "");
    EXPECT_EQ(colourOf("key"), Theme::deckA);

    controls().manualBpm = 99.0;
    panel->setTrackInfo(nullptr);
    EXPECT_EQ(textOf("title"), "Night Drive") << "a null track keeps the title";
    EXPECT_EQ(controls().manualBpm.load(), 99.0) << "and the manual BPM";

    status().loaded = true;
    tick();
    EXPECT_EQ(textOf("time"), "") << "and shows no time without a length";
}

// A 216.1 s track at 65.2 s has 1:05 elapsed and 150.9 s left, which shows truncated as -2:30.
// While playing, the time turns amber below 60 s left and red below 30 s; while paused it stays
// bright, even at 10 s.
TEST_F(DeckPanelDisplay, TimeShowsElapsedAndRemainingWithWarningsWhilePlaying)
{
    tick();
    EXPECT_EQ(textOf("time"), "") << "nothing before a track is loaded";

    panel->setTrackInfo(makeTrack(216.1, -1, false));
    status().loaded = true;
    status().positionSeconds = 65.2;
    tick();
    EXPECT_EQ(textOf("time"), "1:05  -2:30");
    EXPECT_EQ(colourOf("time"), Theme::textBright);

    const struct
    {
        double remaining;
        bool playing;
        juce::Colour colour;
    } cases[] = {{60.05, true, Theme::textBright}, {59.95, true, Theme::amber},
                 {30.05, true, Theme::amber},      {29.95, true, kTimeRed},
                 {16.0, true, kTimeRed},           {45.0, false, Theme::textBright},
                 {10.0, false, Theme::textBright}};

    for (const auto& c : cases)
    {
        status().positionSeconds = 216.1 - c.remaining;
        status().playing = c.playing;
        tick();
        EXPECT_EQ(colourOf("time"), c.colour) << c.remaining << (c.playing ? " playing" : " paused");
    }

    // Below 15 s the time blinks: bright for 15 ticks, dimmed for the next 15.
    status().positionSeconds = 216.1 - 12.0;
    status().playing = true;
    std::vector<juce::uint8> alphas;

    for (int i = 0; i < 60; ++i)
    {
        tick();
        alphas.push_back(colourOf("time").getAlpha());
    }

    EXPECT_EQ(std::count(alphas.begin(), alphas.end(), (juce::uint8)76), 30);
    EXPECT_EQ(std::count(alphas.begin(), alphas.end(), (juce::uint8)255), 30);

    // Run lengths of equal alpha. The 60-tick window can cut the first and last runs, so only the
    // inner runs must be exactly 15 long.
    std::vector<int> runs;

    for (size_t i = 0; i < alphas.size(); ++i)
        if (i == 0 || alphas[i] != alphas[i - 1])
            runs.push_back(1);
        else
            ++runs.back();

    // Three runs guarantee at least one inner run to check.
    ASSERT_GE(runs.size(), 3u);

    for (size_t i = 1; i + 1 < runs.size(); ++i)
        EXPECT_EQ(runs[i], 15) << "run " << i;
}

TEST_F(DeckPanelDisplay, LastSecondsBlinkDimOnEveryOddBlockOfFifteenTicks)
{
    // The n-th tick since the panel was built counts n before the time is shown, so ticks 1 ... 14
    // show it bright, 15 ... 29 dimmed to alpha 76, 30 ... 44 bright again, and so on.
    panel->setTrackInfo(makeTrack(216.1, -1, false));
    status().loaded = true;
    status().playing = true;
    status().positionSeconds = 216.1 - 12.0;

    const struct
    {
        int tick;
        int alpha;
    } cases[] = {{1, 255}, {14, 255}, {15, 76}, {29, 76}, {30, 255}, {44, 255}, {45, 76}, {60, 255}};

    // The time label's bounds in panel coordinates, used to crop the whole-panel snapshot.
    const auto timeArea = child("time").getBoundsInParent();
    int ticks = 0;

    for (const auto& c : cases)
    {
        while (ticks < c.tick)
        {
            tick();
            ++ticks;
        }

        EXPECT_EQ((int)colourOf("time").getAlpha(), c.alpha) << "tick " << c.tick;
        // Dimming changes only the alpha; the colour stays kTimeRed.
        EXPECT_EQ(colourOf("time").withAlpha((juce::uint8)255), kTimeRed) << "tick " << c.tick;

        // On screen: the red text over the info strip, or the same at a third of its strength.
        const auto image = snapshot().getClippedImage(timeArea);
        int reddest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                reddest = std::max(reddest, (int)image.getPixelAt(x, y).getRed());

        // Alpha 76 is about 30% of 255, which keeps the reddest pixel under 90, while full alpha
        // lifts it above 200.
        if (c.alpha == 255)
            EXPECT_GT(reddest, 200) << "tick " << c.tick << " shows the time bright";
        else
            EXPECT_LT(reddest, 90) << "tick " << c.tick << " shows the time dimmed";
    }
}

// The BPM label shows BPM: -- until a track is loaded, then the effective BPM with the detected
// one in brackets. The pitch label follows the tempo even with no track.
TEST_F(DeckPanelDisplay, BpmAndPitchLabelsFollowTheEngine)
{
    controls().tempo = 1.025;
    tick();
    EXPECT_EQ(textOf("bpm"), "BPM: --") << "kept until a track is loaded";
    EXPECT_EQ(textOf("pitch"), "+2.5%");

    status().loaded = true;
    status().effectiveBpm = 126.3;
    status().bpm = 123.5;
    controls().tempo = 0.99996;
    tick();
    EXPECT_EQ(textOf("bpm"), "126.3 (123.5)");
    EXPECT_EQ(textOf("pitch"), "+0.0%");

    controls().tempo = 0.92;
    tick();
    EXPECT_EQ(textOf("pitch"), "-8.0%");
}

// At 120 BPM a beat is 0.5 s, so the loop's end is lengthBeats × 0.5 s after its start. A loop
// within 5% of 1 beat lights both 1-beat buttons, loop0 and autoLoop2; 1.06 and 0.94 fall outside
// that. The chosen 2-beat size, autoLoop3, stays dark while a different loop runs.
TEST_F(DeckPanelDisplay, LoopLightsFollowTheEngagedLoopWithinFivePercent)
{
    status().bpm = 120.0;
    status().loopStartSeconds = 10.0;

    const struct
    {
        double lengthBeats;
        bool lit;
    } cases[] = {{1.0, true}, {1.02, true}, {0.98, true}, {1.06, false}, {0.94, false}};

    const auto orange = Theme::loopOrange.getARGB();

    for (const auto& c : cases)
    {
        status().looping = true;
        status().loopEndSeconds = 10.0 + c.lengthBeats * 0.5;
        tick();
        EXPECT_EQ(ledOf(child("loop0")), c.lit ? orange : 0u) << c.lengthBeats;
        EXPECT_EQ(ledOf(child("autoLoop2")), c.lit ? orange : 0u) << c.lengthBeats;
        EXPECT_EQ(offTextOf(child("loop0")), c.lit ? Theme::textBright : Theme::textDim) << c.lengthBeats;
        EXPECT_EQ(ledOf(child("loop1")), 0u);
        EXPECT_EQ(ledOf(child("autoLoop3")), 0u) << "the chosen size is not lit while another loop runs";
        EXPECT_TRUE(childAs<juce::Button>("exitLoop").getToggleState());
        EXPECT_TRUE(childAs<juce::Button>("loopActive").getToggleState());
    }

    // Released loop: nothing lit, the chosen size (2 beats) in bright text, ACTIVE still usable.
    status().looping = false;
    tick();
    EXPECT_EQ(ledOf(child("loop0")), 0u);
    EXPECT_EQ(ledOf(child("autoLoop3")), 0u);
    EXPECT_EQ(offTextOf(child("autoLoop3")), Theme::textBright);
    EXPECT_EQ(offTextOf(child("autoLoop2")), Theme::textDim);
    EXPECT_FALSE(childAs<juce::Button>("exitLoop").getToggleState());
    EXPECT_TRUE(child("loopActive").isEnabled()) << "a stored loop can be engaged again";

    // With both start and end at 0 no loop is stored, so ACTIVE is disabled.
    status().loopEndSeconds = 0.0;
    status().loopStartSeconds = 0.0;
    tick();
    EXPECT_FALSE(child("loopActive").isEnabled()) << "no stored loop";
}

TEST_F(DeckPanelDisplay, HotCuePadsShowLabelsAndLightInTheirColourWhenSet)
{
    // setHotCueInfo takes a pad, a label and a colour index, where -1 means the cue's default
    // colour. Pads 7 and -1 lie outside the four pads and are ignored.
    panel->setHotCueInfo(0, "Intro", -1);
    panel->setHotCueInfo(1, {}, 5);
    panel->setHotCueInfo(2, {}, 12);
    panel->setHotCueInfo(7, "ignored", 1);
    panel->setHotCueInfo(-1, "ignored", 1);

    // Cue 0 at 0.0 s counts as set; only cue 3's negative time leaves its pad unset.
    for (int k = 0; k < 4; ++k)
        status().hotCueSeconds[(size_t)k] = k == 3 ? -1.0 : 4.0 * k;

    tick();

    EXPECT_EQ(childAs<juce::Button>("hotCue0").getButtonText(), "Intro");
    // An empty label falls back to C followed by the cue's number counted from 1.
    EXPECT_EQ(childAs<juce::Button>("hotCue1").getButtonText(), "C2");
    EXPECT_EQ(ledOf(child("hotCue0")), getCueColour(0).getARGB()) << "the default colour of cue 1 is red";
    EXPECT_EQ(ledOf(child("hotCue1")), getCueColour(5).getARGB());
    EXPECT_EQ(ledOf(child("hotCue2")), 0xffff7ad1u) << "an index past the palette shows its last colour";
    EXPECT_EQ(ledOf(child("hotCue3")), 0u) << "an unset cue is not lit";
    EXPECT_EQ(offTextOf(child("hotCue0")), Theme::textBright);
    EXPECT_EQ(offTextOf(child("hotCue3")), Theme::textDim);

    status().hotCueSeconds[0] = -1.0;
    tick();
    EXPECT_EQ(ledOf(child("hotCue0")), 0u) << "a cleared cue goes dark";
}

TEST_F(DeckPanelDisplay, TogglesShowTheEnginesStateWhoeverChangedIt)
{
    // With deck A as master, its own master toggle is on and sync is disabled. Every tick mirrors
    // the engine's state, so a sync switched on from elsewhere shows as well.
    engine.masterDeck = AudioEngine::deckA;
    tick();
    EXPECT_TRUE(childAs<juce::Button>("master").getToggleState());
    EXPECT_FALSE(child("sync").isEnabled()) << "the master cannot sync";

    engine.masterDeck = AudioEngine::deckB;
    engine.syncTarget[AudioEngine::deckA] = AudioEngine::deckB; // switched on by MIDI or the keyboard
    controls().keyLock = true;
    controls().fxEnabled = true;
    tick();
    EXPECT_FALSE(childAs<juce::Button>("master").getToggleState());
    EXPECT_TRUE(child("sync").isEnabled());
    EXPECT_TRUE(childAs<juce::Button>("sync").getToggleState());
    EXPECT_TRUE(childAs<juce::Button>("keyLock").getToggleState());
    EXPECT_TRUE(childAs<juce::Button>("fx").getToggleState());
}

// A tick moves the knob and the fader to the stored controls. While synced the fader stays where
// it was, the pitch label still shows the real tempo, and the refresh writes nothing back.
TEST_F(DeckPanelDisplay, KnobsAndFaderFollowTheControlsButNotWhileSynced)
{
    auto& knob = childAs<juce::Slider>("fxKnob1");
    auto& fader = childAs<juce::Slider>("tempo");

    controls().fxAmount[1] = 0.4f;
    controls().tempo = 1.03;
    tick();
    EXPECT_NEAR(knob.getValue(), 0.4, 1e-6);
    EXPECT_NEAR(fader.getValue(), 1.03, 1e-9);

    engine.syncTarget[AudioEngine::deckA] = AudioEngine::deckB;
    controls().tempo = 1.06;
    tick();
    EXPECT_NEAR(fader.getValue(), 1.03, 1e-9) << "sync rewrites the tempo, the fader stays";
    EXPECT_EQ(textOf("pitch"), "+6.0%");
    EXPECT_NEAR(controls().tempo.load(), 1.06, 1e-12) << "the refresh writes nothing back";
}

// Scans the area row by row and returns true at the first pixel that coloursNear accepts within
// the tolerance.
bool hasPixelNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted, int tolerance = 8)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear(image.getPixelAt(x, y), wanted, tolerance))
                return true;

    return false;
}

// Uses a fixed tolerance of 6 and prints both colours when the check fails.
void expectPixelNear(const juce::Image& image, int x, int y, juce::Colour wanted, const char* what)
{
    const auto p = image.getPixelAt(x, y);
    EXPECT_TRUE(coloursNear(p, wanted, 6))
        << what << ": got " << p.toDisplayString(true) << ", expected " << wanted.toDisplayString(true);
}

// The coordinates are fixed points in the panel's layout, so moving a control means moving them
// too. Hot cue 3 (index 2), set at 8.0 s, is outlined in palette colour 4. The play button shows a
// white icon while stopped, and a brightened deck-colour pause icon while playing.
TEST_F(DeckPanelDisplay, SnapshotPaintsTheThemeAndTheState)
{
    status().hotCueSeconds[2] = 8.0;
    tick();
    auto image = snapshot();

    expectPixelNear(image, 240, 3, Theme::panelTop, "top of the background gradient");
    expectPixelNear(image, 240, 424, Theme::panelBottom, "bottom of the background gradient");
    expectPixelNear(image, 270, 45, juce::Colour(0xff04070a), "info strip");
    expectPixelNear(image, 274, 180, getCueColour(4), "outline of the set hot cue 3, cyan");
    EXPECT_FALSE(hasPixelNear(image, {157, 149, 52, 52}, getCueColour(0), 20))
        << "unset hot cue 1 is not lit";

    const juce::Rectangle<int> playArea(120, 83, 96, 32);
    EXPECT_TRUE(hasPixelNear(image, playArea, Theme::white, 2)) << "white play icon while stopped";

    status().playing = true;
    tick();
    image = snapshot();
    EXPECT_TRUE(hasPixelNear(image, playArea, Theme::deckA.brighter(0.3f), 2)) << "pause icon while playing";
    EXPECT_FALSE(hasPixelNear(image, playArea, Theme::white, 2));
}

} // namespace
} // namespace mv::test
