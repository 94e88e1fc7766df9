// The real application on a desktop's sound server: PipeWire with WirePlumber and a stereo sink for
// the speakers, ALSA's "default" device being PipeWire's (as pipewire-alsa makes it). Pre-listening
// a deck with its fader down must not reach the speakers, and the mixer must say the cue has no
// outputs; a JACK server running beside PipeWire is the one used.

#include "EndToEndFixture.h"
#include "PipeWireSession.h"
#include "decks/MixerPanel.h"
#include "engine/AudioEngine.h"
#include "support/SignalGenerators.h"

#include <cmath>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::MainWindowLayout;
using mv::test::PipeWireSession;

constexpr int kQuantumFrames = 512;
constexpr double kTrackSeconds = 120.0;
constexpr double kTrackHz = 440.0;
constexpr double kTrackLevelDbfs = -6.0;
constexpr int kHeardTimeoutMs = 60000;
constexpr int kStreamTimeoutMs = 30000;
constexpr int kWarningTimeoutMs = 30000;
// Each judgement of the speakers takes this much of their monitor.
constexpr double kJudgedSeconds = 0.5;
// How long the speakers must stay silent while the deck is pre-listened.
constexpr double kPreListenedSeconds = 3.0;
constexpr float kAudibleRms = 0.05f;
constexpr float kSilentRms = 1.0e-4f;
const char* const kApplicationName = "Marvolt";
// The warning's text is much longer than what the status line shows before it; the caption's
// "CUE!" turns amber.
constexpr int kWarningTextColumns = 150;
constexpr double kAmberShare = 0.01;

// Where the mixer's controls are on the screen: the mixer panel's own layout, at the size the
// application's window gives it.
struct MixerSpots
{
    juce::Point<int> pflA, faderATop, faderABottom;
    juce::Rectangle<int> cueCaption;
};

MixerSpots mixerSpots(const MainWindowLayout& layout)
{
    const auto& mixer = layout.mixer;
    mv::AudioEngine engine;
    mv::MixerPanel panel(engine);
    panel.setSize(mixer.getWidth(), mixer.getHeight());
    const auto origin = mixer.getPosition();
    auto& strip = panel.getStrip(0);
    const auto fader = strip.volumeFader.getBounds() + origin;
    return {strip.pflButton.getBounds().getCentre() + origin,
            {fader.getCentreX(), fader.getY() + 2},
            {fader.getCentreX(), fader.getBottom() + 40},
            panel.getCueCaption().getBounds() + origin};
}

float rmsOf(const juce::AudioBuffer<float>& audio, int start, int length)
{
    start = juce::jlimit(0, audio.getNumSamples(), start);
    length = juce::jlimit(0, audio.getNumSamples() - start, length);
    if (length == 0)
        return 0.0f;
    float sum = 0.0f;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        sum += juce::square(audio.getRMSLevel(channel, start, length));
    return std::sqrt(sum / (float)audio.getNumChannels());
}

// The number of pixel columns of the line that hold text.
int columnsWithText(const juce::Image& shot, juce::Rectangle<int> line)
{
    line = line.getIntersection(shot.getBounds());
    int columns = 0;
    for (int x = line.getX(); x < line.getRight(); ++x)
        for (int y = line.getY(); y < line.getBottom(); ++y)
            if (const auto p = shot.getPixelAt(x, y); p.getBrightness() > 0.4f)
            {
                ++columns;
                break;
            }
    return columns;
}

// The share of the area in the theme's amber.
double amberShare(const juce::Image& shot, juce::Rectangle<int> area)
{
    area = area.getIntersection(shot.getBounds());
    int amber = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = shot.getPixelAt(x, y);
                p.getRed() > 180 && p.getGreen() > 110 && p.getGreen() < 200 && p.getBlue() < 90)
                ++amber;
    return area.isEmpty() ? 0.0 : (double)amber / (area.getWidth() * area.getHeight());
}

class PipeWireEndToEnd : public EndToEndFixture
{
protected:
    const juce::File track = tracks.getChildFile("tone.wav");
    PipeWireSession pipeWire{temp.getChildFile("pipewire")};

    void SetUp() override
    {
        if (const auto missing = PipeWireSession::whatIsMissing(); missing.isNotEmpty())
            GTEST_SKIP()
                << "the PipeWire test needs " << missing
                << " (Debian packages pipewire, pipewire-bin, wireplumber, pipewire-alsa, dbus-daemon)";

        ASSERT_TRUE(mv::test::writeWav(
            track, mv::test::makeSine(kTrackHz, kTrackLevelDbfs, kTrackSeconds, kSampleRate), kSampleRate,
            16));
        juce::XmlElement library("MARVOLT_LIBRARY");
        auto* record = library.createNewChildElement("TRACK");
        record->setAttribute("path", track.getFullPathName());
        record->setAttribute("title", "Tone");
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(dataFolder.getChildFile("library.xml").replaceWithText(library.toString()));

        // ALSA's "default" is PipeWire's, for the application alone.
        ASSERT_TRUE(home.getChildFile(".asoundrc").replaceWithText(PipeWireSession::asoundrc()));
    }

    void beforeApplicationStarts() override
    {
        const auto started = pipeWire.start(kQuantumFrames);
        if (pipeWire.serverUnusable)
            GTEST_SKIP() << started.message();
        ASSERT_TRUE(started);
        moreApplicationEnvironment.addArray(pipeWire.clientEnvironment());
        // PipeWire's ALSA plug-in leaves its client's memory behind when its device closes, and is
        // unloaded before the leak check, which then cannot tell those leaks from the program's
        // own. The other end-to-end tests check the program's.
        moreApplicationEnvironment.set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0");
    }

    void TearDown() override
    {
        EndToEndFixture::TearDown();
        pipeWire.stop();
    }

    // Waits until the last kJudgedSeconds of the speakers satisfy the condition.
    ::testing::AssertionResult waitForSpeakers(const juce::String& what,
                                               std::function<bool(float rms)> condition)
    {
        const int judged = juce::roundToInt(kJudgedSeconds * PipeWireSession::kSampleRate);
        float rms = -1.0f;
        if (waitUntil(
                [&]
                {
                    const auto heard = pipeWire.recorded();
                    if (heard.getNumSamples() < judged)
                        return false;
                    rms = rmsOf(heard, heard.getNumSamples() - judged, judged);
                    return condition(rms);
                },
                kHeardTimeoutMs, 200))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the speakers never " << what << " (RMS " << rms << ")\n"
                                             << applicationLogTail();
    }
};

TEST_F(PipeWireEndToEnd, APreListenedDeckWithItsFaderDownStaysOffTheSpeakersAndTheMixerWarns)
{
    withJackServer = false;
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    const auto mixer = mixerSpots(*layout);

    // The application's stream on the server: two channels, where four would be mixed into the
    // speakers.
    std::optional<int> channels;
    EXPECT_TRUE(waitUntil([&] { return (channels = pipeWire.streamChannels(kApplicationName)).has_value(); },
                          kStreamTimeoutMs, 200))
        << "no stream of the application on the server:\n"
        << applicationLogTail() << pipeWire.logTail();
    EXPECT_EQ(channels.value_or(0), 2);

    ASSERT_TRUE(pipeWire.startRecording());
    ASSERT_TRUE(click(layout->tableRow(0)));
    ASSERT_TRUE(click(layout->loadAButton));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    // Deck A plays through its fader: the speakers play it.
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitForSpeakers("played deck A", [](float rms) { return rms > kAudibleRms; }));

    // Its fader pulled all the way down: silence.
    ASSERT_TRUE(xdotool({"mousemove", juce::String(mixer.faderATop.x), juce::String(mixer.faderATop.y),
                         "mousedown", "1", "mousemove", juce::String(mixer.faderABottom.x),
                         juce::String(mixer.faderABottom.y), "mouseup", "1"}));
    ASSERT_TRUE(
        waitForSpeakers("fell silent with the fader down", [](float rms) { return rms < kSilentRms; }));

    // PFL on: the mixer says the cue has no outputs, in the status line and in its "CUE!" caption.
    const auto beforePfl = screenshot("before-pfl");
    ASSERT_TRUE(click(mixer.pflA));
    ASSERT_TRUE(restPointer());
    const int textBefore = columnsWithText(beforePfl, layout->statusLine);
    int textAfter = 0;
    double amber = 0.0;
    EXPECT_TRUE(waitForScreen(
        [&](const juce::Image& shot)
        {
            textAfter = columnsWithText(shot, layout->statusLine);
            amber = amberShare(shot, mixer.cueCaption);
            return textAfter > textBefore + kWarningTextColumns && amber > kAmberShare;
        },
        kWarningTimeoutMs))
        << "no warning: the status line's text spans " << textAfter << " columns (" << textBefore
        << " before PFL), " << amber * 100.0 << " % of the CUE caption is amber";

    // And the speakers stay silent while the deck plays on pre-listened.
    const int pflAt = pipeWire.recorded().getNumSamples();
    const int preListened = juce::roundToInt(kPreListenedSeconds * PipeWireSession::kSampleRate);
    ASSERT_TRUE(waitUntil([&] { return pipeWire.recorded().getNumSamples() >= pflAt + preListened; },
                          kHeardTimeoutMs, 200));
    const auto heard = pipeWire.recorded();
    const float rms = rmsOf(heard, pflAt, preListened);
    std::cout << "speakers' RMS with PFL on and the fader down: " << rms << std::endl;
    EXPECT_LT(rms, kSilentRms) << "the cue reaches the speakers";

    EXPECT_TRUE(quitWithSigterm());
}

TEST_F(PipeWireEndToEnd, ARunningJackServerIsUsedBesidePipeWire)
{
    // The application starts only once its four outputs are connected to the JACK server's
    // playback ports (startApplication); PipeWire then has no stream of it.
    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    EXPECT_FALSE(pipeWire.streamChannels(kApplicationName).has_value());
    EXPECT_TRUE(quitWithSigterm());
}

} // namespace
