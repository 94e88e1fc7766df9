// The main component's wiring as a user meets it: layout, keyboard, loading and the records it
// keeps for each deck. A fake device renders the engine, so the decks really adopt their tracks.

#include "FakeAudioDevice.h"
#include "analysis/AnalysisCache.h"
#include "app/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/OfflineRender.h"
#include "support/SignalGenerators.h"
#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using mv::AudioEngine;
using mv::DeckCommand;
using mv::test::FakeAudioDevice;
using mv::test::FakeAudioDeviceType;
using mv::test::pumpMessagesUntil;

constexpr double kFileRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kWaitTimeoutMs = 30000;

// Each test gets a fresh temporary folder, component and four-output fake device. The members are
// destroyed in reverse order, so the component goes before the temporary folder whose files it may
// still refer to.
class MainComponentFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& manager = component.deviceManager;
        // A fresh device type whose single device has 4 outputs at 48 kHz with kBlock-sample
        // blocks. Selecting it opens that device for the component's device manager, so every
        // render below runs the component's real audio path.
        manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(
            "Flows", std::vector<FakeAudioDevice::Config>{{"device", 4, true, 48000.0, kBlock}}));
        manager.setCurrentAudioDeviceType("Flows", true);
        // A non-owning view of the device the manager keeps open; ASSERT in SetUp stops the test
        // before its body when the device is not the fake one.
        device = dynamic_cast<FakeAudioDevice*>(manager.getCurrentAudioDevice());
        ASSERT_NE(device, nullptr);
    }

    // A short tone file, listed in the library.
    juce::File makeTrackFile(const juce::String& name, double hz = 440.0)
    {
        // Three seconds of sine at 44.1 kHz, a rate that differs from the device's 48 kHz. It is
        // listed in the library, so its record exists before any setter or load touches it.
        const auto file = temp.getChildFile(name);
        EXPECT_TRUE(mv::test::writeWav(file, mv::test::makeSine(hz, -12.0, 3.0, kFileRate), kFileRate, 16));
        component.getLibrary().updateTrack(file, 0.0, 3.0, {}, false);
        return file;
    }

    // Each renderBlock drives one device callback. An ASSERT inside a void helper only leaves the
    // helper; the calling test goes on.
    void render(int blocks = 2)
    {
        juce::AudioBuffer<float> out;
        for (int i = 0; i < blocks; ++i)
            ASSERT_TRUE(device->renderBlock(out, kBlock));
    }

    // Loads the file on the deck and lets the deck adopt it.
    void loadAndAdopt(int deck, const juce::File& file)
    {
        // The load finishes on the message thread: the component names the file as playing only
        // once the loader's result has been handled. The render then lets the audio thread adopt
        // the queued buffer.
        component.performLoad(deck, file);
        ASSERT_TRUE(pumpMessagesUntil([&] { return component.getPlayingFile(deck) == file; }, kWaitTimeoutMs))
            << file.getFileName();
        render();
    }

    // A missing record is flagged without aborting, and a static empty Track is returned so the
    // reference stays valid for the caller's checks.
    const mv::TrackLibrary::Track& record(const juce::File& file)
    {
        const auto* track = component.getLibrary().findTrack(file);
        EXPECT_NE(track, nullptr);
        static const mv::TrackLibrary::Track none{};
        return track != nullptr ? *track : none;
    }

    const mv::DeckStatus& status(int deck)
    {
        return component.getEngine().getStatus((AudioEngine::DeckId)deck);
    }

    std::vector<DeckCommand> takeUiCommands(int deck)
    {
        // Drains the deck's user-interface command queue, so a call both reads the commands and
        // clears them for the next step.
        return mv::test::takeUiCommands(component.getEngine().controls[(size_t)deck]);
    }

    // Calls keyPressed directly, with no keyboard focus involved; the result is whether the
    // component took the key.
    bool press(const juce::KeyPress& key) { return component.keyPressed(key); }

    mv::test::TempFolder temp;
    MainComponent component;
    FakeAudioDevice* device = nullptr;
};

TEST_F(MainComponentFlows, LaysOutThePanelsAtTheReferenceAndTheSmallestWindow)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> browser, waveforms, deckA, deckB, mixer;
    };

    // Worked from the first case: deck A spans 13..494, the mixer 500..820 and deck B 826..1307,
    // with 6-pixel gaps and 13 pixels at each side. Vertically the waveforms end at 228, the decks
    // span 236..664, and the browser spans 672..930, 10 pixels from the bottom.
    const Case cases[] = {
        {1320,
         940,
         {10, 672, 1300, 258},
         {10, 10, 1300, 218},
         {13, 236, 481, 428},
         {826, 236, 481, 428},
         {500, 236, 320, 428}},
        {1000,
         640,
         {10, 456, 980, 174},
         {10, 10, 980, 170},
         {13, 188, 359, 260},
         {628, 188, 359, 260},
         {378, 188, 244, 260}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        component.setSize(c.width, c.height);
        EXPECT_EQ(component.getBrowserPanel()->getBounds(), c.browser);
        EXPECT_EQ(component.getWaveformView()->getBounds(), c.waveforms);
        EXPECT_EQ(component.getDeckPanel(0)->getBounds(), c.deckA);
        EXPECT_EQ(component.getDeckPanel(1)->getBounds(), c.deckB);
        EXPECT_EQ(component.getMixerPanel()->getBounds(), c.mixer);
    }
}

TEST_F(MainComponentFlows, DeckKeysQueueTheirCommandsOnTheUserInterfaceQueue)
{
    struct Case
    {
        juce::KeyPress key;
        int deck;
        int kind;
        int index;
        double value;
    };

    const auto shift = juce::ModifierKeys::shiftModifier;
    // From the table, deck A's keys sit left and deck B's right, and Shift turns a one-beat jump
    // into four (z gives -1, Z gives -4). Hot cue digits 1-4 belong to deck A and 7-0 to deck B,
    // so '0' is deck B's fourth cue, index 3. The value is checked only for beat loops.
    const Case cases[] = {
        {juce::KeyPress('q', {}, 'q'), 0, DeckCommand::setCuePoint, 0, 0.0},
        {juce::KeyPress('i', {}, 'i'), 1, DeckCommand::setCuePoint, 0, 0.0},
        {juce::KeyPress('w', {}, 'w'), 0, DeckCommand::play, 0, 0.0},
        {juce::KeyPress('O', shift, 'O'), 1, DeckCommand::play, 0, 0.0},
        {juce::KeyPress('s', {}, 's'), 0, DeckCommand::beatLoop, 0, 2.0},
        {juce::KeyPress(';', {}, ';'), 1, DeckCommand::beatLoop, 0, 8.0},
        {juce::KeyPress('g', {}, 'g'), 0, DeckCommand::exitLoop, 0, 0.0},
        {juce::KeyPress('z', {}, 'z'), 0, DeckCommand::beatJump, -1, 0.0},
        {juce::KeyPress('Z', shift, 'Z'), 0, DeckCommand::beatJump, -4, 0.0},
        {juce::KeyPress('m', {}, 'm'), 1, DeckCommand::beatJump, 1, 0.0},
        {juce::KeyPress('M', shift, 'M'), 1, DeckCommand::beatJump, 4, 0.0},
        {juce::KeyPress('1', {}, '1'), 0, DeckCommand::setHotCue, 0, -1.0},
        {juce::KeyPress('0', {}, '0'), 1, DeckCommand::setHotCue, 3, -1.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key.getTextDescription().toStdString());
        // Both queues are drained before each press so that only this key's commands are counted.
        takeUiCommands(0);
        takeUiCommands(1);
        EXPECT_TRUE(press(c.key));

        const auto commands = takeUiCommands(c.deck);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].kind, c.kind);
        EXPECT_EQ(commands[0].index, c.index);
        if (c.kind == DeckCommand::beatLoop)
            EXPECT_EQ(commands[0].value, c.value);
        // A deck key must never leave a command on the other deck's queue.
        EXPECT_TRUE(takeUiCommands(1 - c.deck).empty());
    }

    // Shift+digit clears that hot cue, whether the key arrives as the character Shift makes of
    // it on this display's US layout or as the digit (the keypad).
    const Case clears[] = {
        {juce::KeyPress('!', shift, '!'), 0, DeckCommand::clearHotCue, 0, 0.0},
        {juce::KeyPress('$', shift, '$'), 0, DeckCommand::clearHotCue, 3, 0.0},
        {juce::KeyPress('&', shift, '&'), 1, DeckCommand::clearHotCue, 0, 0.0},
        {juce::KeyPress(')', shift, ')'), 1, DeckCommand::clearHotCue, 3, 0.0},
        {juce::KeyPress('1', shift, '1'), 0, DeckCommand::clearHotCue, 0, 0.0},
    };
    // From the table, '!' and '$' are Shift+1 and Shift+4, deck A's cues 0 and 3. '&' and ')' are
    // Shift+7 and Shift+0, deck B's cues 0 and 3.
    for (const auto& c : clears)
    {
        SCOPED_TRACE(c.key.getTextDescription().toStdString());
        EXPECT_TRUE(press(c.key));
        const auto commands = takeUiCommands(c.deck);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].kind, c.kind);
        EXPECT_EQ(commands[0].index, c.index);
    }

    // Keys at no deck key's place, and Ctrl with a deck key, are not the decks'.
    for (const auto& key :
         {juce::KeyPress('5', {}, '5'), juce::KeyPress('t', {}, 't'), juce::KeyPress('%', shift, '%'),
          juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 'w'),
          juce::KeyPress(juce::KeyPress::escapeKey)})
        EXPECT_FALSE(press(key)) << key.getTextDescription();
    // The rejected keys, '5', 't', Shift+5, Ctrl+W and Escape, queued nothing on either deck.
    EXPECT_TRUE(takeUiCommands(0).empty());
    EXPECT_TRUE(takeUiCommands(1).empty());
}

TEST_F(MainComponentFlows, ArrowsHomeAndEndMoveTheCrossfaderWithinItsRange)
{
    struct Case
    {
        float from;
        int keyCode;
        float to;
    };

    // A right press from 0.5 lands on 0.55, a step of 0.05. From 0.98 or 0.02 the step is clamped
    // to 1.0 or 0.0, and Home and End jump to the ends.
    const Case cases[] = {{0.98f, juce::KeyPress::rightKey, 1.0f},
                          {0.02f, juce::KeyPress::leftKey, 0.0f},
                          {0.5f, juce::KeyPress::rightKey, 0.55f},
                          {0.3f, juce::KeyPress::homeKey, 0.0f},
                          {0.3f, juce::KeyPress::endKey, 1.0f}};

    for (const auto& c : cases)
    {
        // The key handler works from the engine's own crossfader value, so the start point is
        // stored there directly.
        component.getEngine().crossfader.store(c.from);
        EXPECT_TRUE(press(juce::KeyPress(c.keyCode)));
        EXPECT_FLOAT_EQ(component.getEngine().crossfader.load(), c.to);
    }
}

TEST_F(MainComponentFlows, SyncKeyTogglesTheOtherDeckAndLeavesTheMasterAlone)
{
    auto& engine = component.getEngine();
    // With deck A as master, its own sync key 'e' leaves its target negative. Deck B's 'p' first
    // syncs it to deck A, and a second press clears the target again.
    engine.masterDeck.store(AudioEngine::deckA);

    EXPECT_TRUE(press(juce::KeyPress('e', {}, 'e')));
    EXPECT_LT(engine.syncTarget[0].load(), 0);

    press(juce::KeyPress('p', {}, 'p'));
    EXPECT_EQ(engine.syncTarget[1].load(), AudioEngine::deckA);
    press(juce::KeyPress('p', {}, 'p'));
    EXPECT_LT(engine.syncTarget[1].load(), 0);
}

TEST_F(MainComponentFlows, ALoadedTrackGetsItsRecordsGridCuesLockAndManualBpmBack)
{
    const auto file = makeTrackFile("stored.wav");
    auto& library = component.getLibrary();
    // Cues 1.25 and 2.0 on slots 0 and 2, with -1 leaving slots 1 and 3 unset. Slot 2 also gets
    // colour 5, while slot 0 keeps the colour of index 0.
    library.setCuePositions(file, 1.25, -1.0, 2.0, -1.0);
    library.setCueInfo(file, 2, "Drop", 5);
    library.setGridOffset(file, 0.1);
    library.setManualBpm(file, 126.0);
    library.setGridLocked(file, true);

    loadAndAdopt(0, file);
    // An extra block is rendered because restored cues travel to the engine as deck commands, as
    // the late-result test below shows.
    render();

    const auto& deck = status(0);
    EXPECT_NEAR(deck.hotCueSeconds[0].load(), 1.25, 1e-3);
    EXPECT_LT(deck.hotCueSeconds[1].load(), 0.0);
    EXPECT_NEAR(deck.hotCueSeconds[2].load(), 2.0, 1e-3);
    EXPECT_NEAR(deck.gridOffset.load(), 0.1, 1e-6);
    EXPECT_EQ(component.getEngine().controls[0].manualBpm.load(), 126.0);
    EXPECT_EQ(component.getWaveformView()->getDisplay(0).getCueMarkerColour(2), mv::getCueColour(5));
    EXPECT_EQ(component.getWaveformView()->getDisplay(0).getCueMarkerColour(0), mv::getCueColour(0));

    // The stored cues survive the periodic store untouched.
    component.storeDeckCues();
    EXPECT_NEAR(record(file).cues[0], 1.25, 1e-3);
    EXPECT_NEAR(record(file).cues[2], 2.0, 1e-3);
}

TEST_F(MainComponentFlows, EditsGoToTheTrackTheDeckPlaysNeverToAPendingOrFailedLoad)
{
    const auto playingFile = makeTrackFile("playing.wav");
    const auto nextFile = makeTrackFile("next.wav", 660.0);
    const auto brokenFile = temp.getChildFile("broken.wav");
    // A file that starts with "RIFF" but holds only text, so the reader fails on it.
    ASSERT_TRUE(brokenFile.replaceWithText("RIFF this is no audio"));
    // Listed so that its record exists and its untouched values can be checked: a negative grid
    // offset and a manual BPM of 0.
    component.getLibrary().updateTrack(brokenFile, 0.0, 0.0, {}, false);

    loadAndAdopt(0, playingFile);
    component.getLibrary().setCuePositions(nextFile, 2.5, -1.0, -1.0, -1.0);

    // A failed load: the status line says so, the deck keeps its track and its record.
    component.performLoad(0, brokenFile);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return component.getBrowserPanel()->statusLabel.getText().startsWith("Could"); },
        kWaitTimeoutMs));
    EXPECT_EQ(component.getBrowserPanel()->statusLabel.getText(), "Could not read this file: broken.wav");
    EXPECT_EQ(component.getPlayingFile(0), playingFile);
    EXPECT_EQ(component.getBrowserPanel()->deckFiles[0], playingFile);

    // These grid and BPM edits must land on the record of the file the deck still plays, not on
    // the broken file's record.
    component.storeGridOffset(0, 0.33);
    component.storeManualBpm(0, 99.0);
    EXPECT_EQ(record(playingFile).gridOffset, 0.33);
    EXPECT_EQ(record(playingFile).manualBpm, 99.0);
    EXPECT_LT(record(brokenFile).gridOffset, 0.0);
    EXPECT_EQ(record(brokenFile).manualBpm, 0.0);

    // A hot cue set on the playing track, then a load whose result has not reached the window
    // yet (no messages run): the deck already holds the new buffer, which has none of the
    // records' cues, and nothing may be stored into either record from it.
    component.getEngine().setHotCue(AudioEngine::deckA, 1);
    // The render lets the audio thread place hot cue 1 before the next load replaces the buffer.
    render();
    component.performLoad(0, nextFile);
    const auto& queue = component.getEngine().getDeck(AudioEngine::deckA).trackQueue;
    // Polls for up to 3000 × 10 ms, the same 30 s as kWaitTimeoutMs, until the loader thread has
    // queued the new buffer. Messages are never run meanwhile, so the component has not yet
    // handled the result.
    for (int i = 0; i < 3000 && queue.getNumReady() == 0; ++i)
        juce::Thread::sleep(10);
    ASSERT_GT(queue.getNumReady(), 0) << "the loader never delivered";
    // The audio thread adopts the queued buffer here, so the deck holds a track the component does
    // not yet name as playing.
    render();
    ASSERT_NE(status(0).track.load(), nullptr);
    component.storeDeckCues();
    // A tolerance of 1e-9: the pending file's stored cue must be left exactly as it was.
    EXPECT_NEAR(record(nextFile).cues[0], 2.5, 1e-9) << "the pending file's record was overwritten";
    EXPECT_GE(record(playingFile).cues[1], 0.0) << "the hot cue set before the load was not stored";

    // Once the result arrives, the new record's cues come back and are kept.
    ASSERT_TRUE(pumpMessagesUntil([&] { return component.getPlayingFile(0) == nextFile; }, kWaitTimeoutMs));
    render();
    component.storeDeckCues();
    EXPECT_NEAR(record(nextFile).cues[0], 2.5, 1e-3);
    EXPECT_NEAR(status(0).hotCueSeconds[0].load(), 2.5, 1e-3);
}

// A result for an earlier request arriving after a newer one has been made.
TEST_F(MainComponentFlows, ALateResultIsAppliedToItsOwnFileNotToTheNewestRequest)
{
    const auto first = makeTrackFile("first.wav");
    const auto second = makeTrackFile("second.wav", 550.0);
    component.getLibrary().setCuePositions(first, 1.0, -1.0, -1.0, -1.0);

    component.performLoad(0, second);
    // A silent stereo buffer of 4410 frames, 0.1 s at 44.1 kHz, is handed in as if the loader had
    // finished the first file.
    auto buffer = mv::TrackBuffer::Ptr(new mv::TrackBuffer(2, 4410, kFileRate));
    buffer->audio.clear();
    component.handleTrackLoaded(0, buffer, first);

    // The result is applied to its own file, while the newest request stays recorded as requested.
    EXPECT_EQ(component.getPlayingFile(0), first);
    EXPECT_EQ(component.getRequestedFile(0), second);
    // The first file's cue at 1.0 s comes back as a setHotCue on the deck's queue; at() throws on
    // an empty queue, which gtest reports as a failure.
    EXPECT_EQ(takeUiCommands(0).at(0).kind, DeckCommand::setHotCue)
        << "the first file's cue was not restored";

    component.storeGridOffset(0, 0.2);
    EXPECT_EQ(record(first).gridOffset, 0.2);
    EXPECT_LT(record(second).gridOffset, 0.0);
}

TEST_F(MainComponentFlows, AFileIsMarkedPlayedAfterFortyFiveSecondsOfItsOwnPlaying)
{
    const auto file = makeTrackFile("played.wav");
    loadAndAdopt(0, file);
    component.getEngine().controls[0].quantise.store(false);
    component.getEngine().play(AudioEngine::deckA);
    render();
    ASSERT_TRUE(status(0).playing.load());

    // The timer is driven by hand through its base class, one call per tick, so no real time
    // passes.
    auto& timer = static_cast<juce::Timer&>(component);
    // kTicksUntilPlayed - 1 ticks leave the record unplayed; the next tick marks it.
    for (int tick = 1; tick < MainComponent::kTicksUntilPlayed; ++tick)
        timer.timerCallback();
    EXPECT_EQ(record(file).lastPlayed, 0);

    timer.timerCallback();
    EXPECT_GT(record(file).lastPlayed, 0);
}

TEST_F(MainComponentFlows, AutoGainLevelsMeasuredTracksByAtMostTwelveDecibels)
{
    struct Case
    {
        float loudness;
        float gain;
    };

    // The worked numbers point to a -14 target: -20 needs +6 dB (1.995), -2 needs -12 dB (0.2512),
    // and -30 would need +16 dB but is held to +12 dB (3.981). A loudness of 0, of -14 or of NaN
    // gives unity gain.
    for (const auto& c : {Case{-20.0f, 1.99526f}, Case{-30.0f, 3.98107f}, Case{-2.0f, 0.251189f},
                          Case{0.0f, 1.0f}, Case{-14.0f, 1.0f}, Case{std::nanf(""), 1.0f}})
        EXPECT_NEAR(MainComponent::autoGainForLoudness(c.loudness), c.gain, 1e-4) << c.loudness;
}

TEST_F(MainComponentFlows, TextsOfTheConfirmationAndTheScanStatus)
{
    EXPECT_EQ(MainComponent::confirmationTitleFor(0), "Deck A is playing");
    EXPECT_EQ(MainComponent::confirmationTitleFor(1), "Deck B is playing");
    // Only the last extension is dropped: "My Song.mix.mp3" becomes "My Song.mix".
    EXPECT_EQ(MainComponent::confirmationMessageFor(juce::File("/music/My Song.mix.mp3")),
              "Loading \"My Song.mix\" will stop playback immediately.");
    EXPECT_EQ(MainComponent::confirmationMessageFor(juce::File("/music/Plain")),
              "Loading \"Plain\" will stop playback immediately.");

    const juce::File folder("/music/House");
    // Singular for one track, plural otherwise, and its own sentence for none.
    EXPECT_EQ(MainComponent::scanStatusFor(1, folder), "1 track in House");
    EXPECT_EQ(MainComponent::scanStatusFor(2, folder), "2 tracks in House");
    EXPECT_EQ(MainComponent::scanStatusFor(0, folder), "No audio files found in House");
}

// Each scan, analysis and analysis request leaves its own text in the status line, never an older
// analysis summary; a folder without a name of its own (the file-system root) goes by its path.
TEST_F(MainComponentFlows, TheStatusLineShowsTheNewestTextAfterScansAndAnalyses)
{
    const auto house = temp.getChildFile("House");
    const auto empty = temp.getChildFile("Empty");
    house.createDirectory();
    empty.createDirectory();
    for (auto* name : {"one.wav", "two.wav"})
        ASSERT_TRUE(mv::test::writeWav(house.getChildFile(name),
                                       mv::test::makeSine(440.0, -12.0, 2.0, kFileRate), kFileRate, 16));

    auto& library = component.getLibrary();
    auto& queue = component.getAnalysisQueue();

    // Counts what reaches the shell, so that each step can wait for all of its reports.
    int scans = 0, reports = 0;
    // Each counter wraps the handler already installed, captured by value, and calls it after
    // counting, so the component's own handling still runs.
    library.onScanFinished = [&scans, original = library.onScanFinished](const juce::File& folder,
                                                                         const juce::Array<juce::File>& found)
    {
        ++scans;
        original(folder, found);
    };
    queue.onProgress = [&reports, original = queue.onProgress]
    {
        ++reports;
        original();
    };

    // Returns a step action that captures the folder by value, so each step scans its own folder
    // when it is run.
    const auto scan = [&](const juce::File& folder)
    { return [&library, folder] { library.scanFolder(folder, false); }; };

    const struct
    {
        const char* step;
        std::function<void()> act;
        int scans, reports; // what the step leads to
        const char* status;
    } steps[] = {
        {"a scan, then the analysis of what it found", scan(house), 1, 3, "Analysed 2 tracks"},
        {"the same scan, nothing left to analyse", scan(house), 1, 1, "2 tracks in House"},
        {"a scan that finds nothing", scan(empty), 1, 1, "No audio files found in Empty"},
        {"Analyse with nothing to analyse", [this] { component.analyseLibrary(); }, 0, 1,
         "No audio files found in Empty"},
        {"a scan of the file-system root",
         [&] {
             // The root is passed straight to the component's scan handler, with house's two files
             // as what the scan found; the expected status names the root by its path.
             component.handleScanFinished(juce::File("/"),
                                          house.findChildFiles(juce::File::findFiles, false));
         },
         0, 1, "2 tracks in /"},
        {"Analyse with everything analysed: all again",
         [&]
         {
             // Showing house again puts its two already analysed tracks back under Analyse, which
             // runs them all again.
             library.showFolder(house);
             component.analyseLibrary();
         },
         0, 3, "Analysed 2 tracks"},
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        // A step ends once it has produced exactly its own scans and reports and the queue is no
        // longer preparing.
        const auto scansBefore = scans, reportsBefore = reports;
        s.act();
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return scans == scansBefore + s.scans && reports == reportsBefore + s.reports &&
                       !queue.isPreparing();
            },
            kWaitTimeoutMs));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // nothing more comes
        // Checked again after the extra 50 ms, so a late report from this step would be caught.
        EXPECT_EQ(reports, reportsBefore + s.reports);
        EXPECT_EQ(component.getBrowserPanel()->statusLabel.getText(), juce::String(s.status));
    }
}

// Files on a share that stopped answering hold up none of the others: the status line says how
// many there are, Stop stays on screen, and Stop gives them up.
TEST_F(MainComponentFlows, FilesThatDoNotAnswerShowOnTheStatusLineUntilStopped)
{
    // The control makes the files under this folder stop answering while stuck.
    mv::test::StuckShareControl share(temp.getChildFile("share"));
    auto& library = component.getLibrary();
    auto* browser = component.getBrowserPanel();

    // Three listed files on the share, holding text only, alongside one real local track.
    for (int i = 0; i < 3; ++i)
    {
        const auto shared = share.folder().getChildFile("track " + juce::String(i) + ".wav");
        ASSERT_TRUE(shared.replaceWithText("on the share"));
        library.updateTrack(shared, 0.0, 0.0, {}, false);
    }
    const auto local = makeTrackFile("local.wav");
    library.showFolder({});
    share.stick();

    component.analyseLibrary();
    // The exact text, with its two spaces, is waited for, since a shorter summary can appear
    // first.
    const juce::String waiting("Analysed 1 track  (3 files not answering, skipped until they answer)");
    ASSERT_TRUE(pumpMessagesUntil([&] { return browser->statusLabel.getText() == waiting; }, kWaitTimeoutMs))
        << browser->statusLabel.getText();
    // The local track was analysed and cached even while the share's files hung.
    EXPECT_TRUE(mv::AnalysisCache::readSummary(local).valid);
    EXPECT_TRUE(browser->stopButton.isVisible());

    // Stop gives up the stuck files, hides the Stop button and drops the note from the summary.
    component.cancelAnalysis();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !browser->stopButton.isVisible(); }, kWaitTimeoutMs));
    EXPECT_EQ(browser->statusLabel.getText(), juce::String("Analysed 1 track"));

    // What was given up stays so when the share answers.
    share.release();
    // The wait ends once no call is still blocked on the share; the next line only runs messages
    // for 200 ms.
    ASSERT_TRUE(pumpMessagesUntil([] { return mv::test::StuckShareControl::stuckCalls() == 0; }));
    pumpMessagesUntil([] { return false; }, 200);
    // A total of 1: the given-up files were not queued again once the share answered.
    EXPECT_EQ(component.getAnalysisQueue().getProgress().total, 1);
    EXPECT_EQ(browser->statusLabel.getText(), juce::String("Analysed 1 track"));
}

TEST_F(MainComponentFlows, BeatGlowPeaksOnTheBarsFirstBeat)
{
    struct Case
    {
        double position;
        float glow;
    };

    // 120 BPM, grid at 0: beats every 0.5 s, a bar every 2 s.
    const Case cases[] = {
        {0.0, 1.0f}, {0.5, 0.55f}, {2.0, 1.0f}, {0.25, std::pow(0.5f, 2.5f)}, {-0.5, 0.55f}};

    for (const auto& c : cases)
        EXPECT_NEAR(MainComponent::beatGlowFor(c.position, 0.0, 120.0), c.glow, 1e-5) << c.position;

    // With no tempo there are no beats, so no glow.
    EXPECT_EQ(MainComponent::beatGlowFor(1.0, 0.0, 0.0), 0.0f);
}

TEST(MainComponentShutdown, ClosingWithTheDialogsOpenDestroysThemFirst)
{
    auto component = std::make_unique<MainComponent>();
    component->showMidiSetup();
    component->showAudioSettings();
    ASSERT_NE(component->getOpenMidiSetup(), nullptr);
    ASSERT_NE(component->getOpenAudioSettings(), nullptr);

    // The SafePointer becomes null when the window it points to is deleted, so it shows whether
    // destroying the component took the MIDI dialog with it.
    juce::Component::SafePointer<juce::DialogWindow> midiWindow(component->getOpenMidiSetup());
    component.reset();
    EXPECT_EQ(midiWindow.getComponent(), nullptr);
    // Runs pending messages so that nothing posted during teardown reaches the next test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// A dialog's edits, and the end of a learn it started, happen as it closes: before the exit's
// save, so that the save holds them, and not in the short rest of the exit.
TEST(MainComponentShutdown, TheExitSaveClosesTheDialogsBeforeItWrites)
{
    auto component = std::make_unique<MainComponent>();
    component->showMidiSetup();
    component->showAudioSettings();
    auto& midi = component->getMidiController();
    // A MIDI learn for play/pause on deck 0 is left running for the exit save to end.
    midi.startLearn({mv::MidiController::ActionType::playPause, 0, 0});

    component->saveBeforeExit(mv::TrackLibrary::kSaveWaitMs);
    EXPECT_EQ(component->getOpenMidiSetup(), nullptr);
    EXPECT_EQ(component->getOpenAudioSettings(), nullptr);
    EXPECT_EQ(midi.getLearnTarget().type, mv::MidiController::ActionType::none);

    component.reset(); // closing them again at destruction is harmless
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

} // namespace

namespace
{

TEST(MainComponentStart, TheStatusLineTellsWhenLibraryRecordsCouldNotBeRead)
{
    // Writes a library file whose only TRACK has a relative path, which the component reports as
    // one record it could not read.
    const auto libraryFile = mv::TrackLibrary::getLibraryFile();
    libraryFile.getParentDirectory().createDirectory();
    ASSERT_TRUE(
        libraryFile.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MARVOLT_LIBRARY>"
                                    "<TRACK path=\"relative/path.wav\" title=\"Lost\"/></MARVOLT_LIBRARY>"));

    {
        // The inner scope destroys the component before its library folder is removed.
        MainComponent component;
        EXPECT_TRUE(
            component.getBrowserPanel()->statusLabel.getText().startsWith("1 track in library.xml could not"))
            << component.getBrowserPanel()->statusLabel.getText();
    }

    // The folder is removed so that later tests start without this library file.
    libraryFile.getParentDirectory().deleteRecursively();
}

} // namespace
