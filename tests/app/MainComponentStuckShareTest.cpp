// The window while a share that holds the decks' tracks, or the recordings, stops answering: the
// message thread goes on at once (timer ticks, keys, loads, recording), and what waited for the
// share completes once it answers.

#include "FakeAudioDevice.h"
#include "app/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/SignalGenerators.h"
#include "support/StuckShareGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{

using mv::AudioEngine;
using mv::test::FakeAudioDevice;
using mv::test::FakeAudioDeviceType;
using mv::test::pumpMessagesUntil;
using mv::test::StuckShareControl;
using mv::test::StuckShareGuard;

constexpr double kFileRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kWaitTimeoutMs = 30000;

class MainComponentStuckShare : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& manager = component.deviceManager;
        manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(
            "Stuck", std::vector<FakeAudioDevice::Config>{{"device", 4, true, 48000.0, kBlock}}));
        manager.setCurrentAudioDeviceType("Stuck", true);
        device = dynamic_cast<FakeAudioDevice*>(manager.getCurrentAudioDevice());
        ASSERT_NE(device, nullptr);
    }

    juce::File makeTrackFile(const juce::File& file)
    {
        EXPECT_TRUE(
            mv::test::writeWav(file, mv::test::makeSine(440.0, -12.0, 3.0, kFileRate), kFileRate, 16));
        component.getLibrary().updateTrack(file, 0.0, 3.0, {}, false);
        return file;
    }

    void render(int blocks = 2)
    {
        juce::AudioBuffer<float> out;
        for (int i = 0; i < blocks; ++i)
            ASSERT_TRUE(device->renderBlock(out, kBlock));
    }

    void loadAndAdopt(int deck, const juce::File& file)
    {
        component.performLoad(deck, file);
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return component.getPlayingFile(deck) == file; }, kWaitTimeoutMs));
        render();
    }

    void tick(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            static_cast<juce::Timer&>(component).timerCallback();
            render(1);
        }
    }

    bool press(juce::juce_wchar character)
    {
        const bool handled = component.keyPressed(juce::KeyPress((int)character, {}, character));
        render();
        return handled;
    }

    const mv::DeckStatus& status(int deck)
    {
        return component.getEngine().getStatus((AudioEngine::DeckId)deck);
    }

    double storedCue(const juce::File& file, int index)
    {
        const auto* track = component.getLibrary().findTrack(file);
        return track != nullptr ? track->cues[(size_t)index] : -2.0;
    }

    juce::String statusLine() { return component.getBrowserPanel()->statusLabel.getText(); }

    mv::test::TempFolder temp;
    MainComponent component;
    FakeAudioDevice* device = nullptr;
};

TEST_F(MainComponentStuckShare, APlayingDeckKeepsGoingAndItsRecordKeptWhileItsShareIsStuck)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto track = makeTrackFile(share.folder().getChildFile("Set Opener.wav"));
    const auto local = makeTrackFile(temp.getChildFile("Local.wav"));
    loadAndAdopt(0, track);
    ASSERT_TRUE(press('w'));
    ASSERT_TRUE(status(0).playing.load());

    share.stick();
    {
        StuckShareGuard guard(share);

        // A second of the window's life: the background look at the file is asked and gets stuck;
        // the ticks, the keys and the periodic store of the hot cues go on.
        ASSERT_TRUE(press('1'));
        tick(MainComponent::kTicksBetweenPresenceChecks + MainComponent::kTicksBetweenCueStores);
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1)) << "the file was never looked for";
        tick(MainComponent::kTicksBetweenCueStores);
        EXPECT_GE(storedCue(track, 0), 0.0) << "hot cue 1 was not stored into the track's record";
        EXPECT_TRUE(status(0).playing.load());

        // Deck B loads a local track meanwhile; deck A's record is stored before the load.
        loadAndAdopt(1, local);
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
    }

    // The share answers, and then the file is deleted: from the next look on, the deck's record is
    // left alone, and the deck plays on.
    share.release();
    ASSERT_TRUE(track.deleteFile());
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            tick(1);
            return component.getRecordFile(0) == juce::File();
        },
        kWaitTimeoutMs));
    ASSERT_TRUE(press('2'));
    tick(MainComponent::kTicksBetweenCueStores);
    EXPECT_LT(storedCue(track, 1), 0.0) << "a gone file's record was written";
    EXPECT_TRUE(status(0).playing.load());
    EXPECT_EQ(component.getPlayingFile(0), track);
}

TEST_F(MainComponentStuckShare, AFileChosenOnAStuckShareLoadsOnceItAnswersUnlessAnotherLoadCameFirst)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto chosen = makeTrackFile(share.folder().getChildFile("Chosen.wav"));
    const auto overtaken = makeTrackFile(share.folder().getChildFile("Overtaken.wav"));
    const auto local = makeTrackFile(temp.getChildFile("Local.wav"));

    // Both are looked for on one worker, deck B's first: its answer comes before deck A's.
    share.stick();
    {
        StuckShareGuard guard(share);
        component.loadChosenFile(1, overtaken);
        component.loadChosenFile(0, chosen);
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        component.loadChosenFile(0, {}); // a cancelled dialog
        loadAndAdopt(1, local);
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
        EXPECT_EQ(component.getPlayingFile(0), juce::File());
    }

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return component.getPlayingFile(0) == chosen; }, kWaitTimeoutMs));
    render();

    // Deck B's chosen file was answered after the local load and never replaced it.
    EXPECT_EQ(component.getPlayingFile(1), local);
    EXPECT_EQ(component.getBrowserPanel()->deckFiles[1], local);
}

TEST_F(MainComponentStuckShare, ARecordingOnAStuckShareStartsAndIsSavedOnceItAnswers)
{
    // The user's music folder, where recordings go, lies on the share.
    StuckShareControl share(temp.getChildFile("share"));
    const auto music = share.folder().getChildFile("Music");
    ASSERT_TRUE(music.createDirectory());
    const juce::File userDirs("~/.config/user-dirs.dirs");
    ASSERT_TRUE(userDirs.getParentDirectory().createDirectory());
    ASSERT_TRUE(userDirs.replaceWithText("XDG_MUSIC_DIR=\"" + music.getFullPathName() + "\"\n"));
    const juce::ScopeGuard forgetMusic{[&] { userDirs.deleteFile(); }};
    auto& recorder = component.getEngine().recorder;

    share.stick();
    {
        StuckShareGuard guard(share);
        component.toggleRecording();
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        EXPECT_TRUE(recorder.isStarting());
        tick(2);
        EXPECT_TRUE(component.getBrowserPanel()->recordButton.getToggleState()) << "asked for, so shown";
        EXPECT_FALSE(guard.hadToRelease()) << "starting the recording waited for the share";
    }

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return recorder.recording.load(); }, kWaitTimeoutMs));
    const auto file = recorder.getLastFile();
    EXPECT_TRUE(file.isAChildOf(music)) << file.getFullPathName();
    EXPECT_EQ(statusLine(), "Recording to " + file.getFileName());
    render(20);

    share.stick();
    {
        StuckShareGuard guard(share);
        component.toggleRecording();
        EXPECT_FALSE(recorder.recording.load());
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1)) << "closing the file never reached the share";
        EXPECT_EQ(statusLine(), "Recording to " + file.getFileName());
        EXPECT_FALSE(guard.hadToRelease()) << "stopping the recording waited for the share";
    }

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusLine() == "Saved recording: " + file.getFileName(); },
                                  kWaitTimeoutMs))
        << statusLine();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 20 * kBlock);
}

// Record, then Record again before the file is open: the start is cancelled and leaves no file.
TEST_F(MainComponentStuckShare, ARecordingStoppedBeforeItsFileOpenedLeavesNothing)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto music = share.folder().getChildFile("Music");
    ASSERT_TRUE(music.createDirectory());
    const juce::File userDirs("~/.config/user-dirs.dirs");
    ASSERT_TRUE(userDirs.getParentDirectory().createDirectory());
    ASSERT_TRUE(userDirs.replaceWithText("XDG_MUSIC_DIR=\"" + music.getFullPathName() + "\"\n"));
    const juce::ScopeGuard forgetMusic{[&] { userDirs.deleteFile(); }};
    auto& recorder = component.getEngine().recorder;

    share.stick();
    {
        StuckShareGuard guard(share);
        component.toggleRecording();
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        component.toggleRecording();
        EXPECT_FALSE(recorder.isStarting());
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
    }
    share.release();

    // The worker opens the file and, the start being cancelled, removes it again.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !recorder.isWorkingOnFiles(); }, kWaitTimeoutMs));
    const auto recordings = music.getChildFile("Marvolt Recordings");
    EXPECT_TRUE(recordings.isDirectory());
    EXPECT_TRUE(recordings.findChildFiles(juce::File::findFiles, false, "*").isEmpty());
    tick(2);
    EXPECT_FALSE(recorder.recording.load());
    EXPECT_FALSE(component.getBrowserPanel()->recordButton.getToggleState());
}

} // namespace
