#pragma once

#include "analysis/AnalysisQueue.h"
#include "analysis/MusicalKey.h"
#include "app/AudioDeviceOpener.h"
#include "app/FullScreenHost.h"
#include "app/MarvoltLookAndFeel.h"
#include "app/ShortcutFocus.h"
#include "base/DiskWorkers.h"
#include "decks/DeckPanel.h"
#include "decks/FrameClock.h"
#include "decks/MixerPanel.h"
#include "decks/StackedWaveformView.h"
#include "engine/AudioEngine.h"
#include "library/BrowserPanel.h"
#include "library/TrackLibrary.h"
#include "midi/MidiController.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The main window's content and the owner of everything else: the engine and its audio device,
// the library, the analysis queue, the MIDI controller and the five panels. It wires their
// callbacks together, lays the window out, handles the keyboard, loads tracks and keeps each
// deck's library record in step with the deck. Message thread, except the audio callbacks.
class MainComponent : public juce::AudioAppComponent, public juce::DragAndDropContainer, public juce::Timer
{
public:
    static constexpr int kRequestedInputChannels = 0;
    static constexpr int kRequestedOutputChannels = 4; // master on 1-2, cue on 3-4
    static constexpr int kTimerIntervalMs = mv::FrameClock::kIntervalMs;
    static constexpr int kTicksBetweenCueStores = 15;
    static constexpr int kTicksUntilPlayed = 1350; // about 45 s of playing
    // How often a worker looks whether the decks' files are still there (about once a second).
    static constexpr int kTicksBetweenPresenceChecks = 30;
    static constexpr int kNumDecks = mv::AudioEngine::kNumDecks;

    MainComponent();
    ~MainComponent() override;

    // What the exit's save came to.
    struct ExitSave
    {
        // The files whose write failed ("library.xml", "midimap.xml"): this session's changes to
        // them are lost, and the disk keeps their last completed save.
        juce::StringArray notSaved;
        // The files whose write had not ended when the wait did (a slow or stuck disk): it goes on
        // in the background and may still land. A file that this session does not write at all
        // (the user heard why at the start) is in neither list.
        juce::StringArray stillWriting;
    };

    // The exit's save of the user's files, waiting for library.xml and then midimap.xml at most
    // waitMs each (a slow disk may need long). Closes the dialogs first, so that what they commit on closing
    // is saved too. The destructor then saves nothing again; without this call it saves itself.
    ExitSave saveBeforeExit(int waitMs);

    mv::AudioEngine& getEngine() noexcept { return engine; }
    mv::TrackLibrary& getLibrary() noexcept { return library; }
    mv::AnalysisQueue& getAnalysisQueue() noexcept { return analysisQueue; }
    mv::MidiController& getMidiController() noexcept { return midi; }
    mv::DeckPanel* getDeckPanel(int deck) const noexcept;
    mv::MixerPanel* getMixerPanel() const noexcept { return mixerPanel.get(); }
    mv::BrowserPanel* getBrowserPanel() const noexcept { return browserPanel.get(); }
    mv::StackedWaveformView* getWaveformView() const noexcept { return waveformView.get(); }

    // The size the component asks for on a main display with the given user area.
    static juce::Rectangle<int> initialSizeFor(const juce::Displays::Display* mainDisplay);

    // Called by the device layer each time the device starts, before its first block.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    // Audio thread: the whole device block goes to the engine, which renders it in pieces of at
    // most the prepared size and writes only the outputs the device has.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    // Called when the device stops; the decks keep their tracks for the next start.
    void releaseResources() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;
    void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails&) override;
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&) override;

    // ---- deck shortcuts ----
    void triggerHotCue(int deck, int index, bool shift);
    void toggleSync(int deck);
    void storeDeckCues();

    // ---- loading and the decks' records ----
    void chooseFileFor(int deck);
    // What the Load dialog chose: loaded once a worker has found it (an empty file does nothing).
    void loadChosenFile(int deck, const juce::File& file);
    void loadIntoDeck(int deck, const juce::File& file);
    void performLoad(int deck, const juce::File& file);
    void handleTrackLoaded(int deck, mv::TrackBuffer::Ptr track, const juce::File& file);
    void handleLoadFailed(const juce::File& file, const juce::String& message);
    void storeGridOffset(int deck, double seconds);
    void storeManualBpm(int deck, double bpm);
    void storeCueInfo(int deck, int index, const juce::String& label, int colourIndex);
    void setTrackGridLocked(int deck, bool locked);
    void refreshGridLock(const juce::File& file, bool locked);
    void showStatus(const juce::String& text);

    // ---- commands ----
    void showAudioSettings();
    void showMidiSetup();
    void toggleRecording();
    void toggleFullScreen();
    bool isHostFullScreen() const;
    void handleScanFinished(const juce::File& folder, const juce::Array<juce::File>& files);
    void handleAnalysisProgress();
    void analyseLibrary();
    void cancelAnalysis();

    // The file last requested for the deck, and the file whose track the deck plays now (the
    // one its record edits go to; empty until a load has been adopted).
    juce::File getRequestedFile(int deck) const;
    juce::File getPlayingFile(int deck) const;
    // The deck's playing file, while it is still there as far as the last background check knows;
    // empty otherwise. What the deck's record edits go to. Never touches the disk.
    juce::File getRecordFile(int deck) const;

    // The file exists and is not a folder (a named pipe or a device counts). Touches the disk:
    // only ever asked on a worker.
    static bool isExistingNonFolder(const juce::File& file);

    // The confirmation text shown before replacing a playing deck's track.
    static juce::String confirmationTitleFor(int deck);
    static juce::String confirmationMessageFor(const juce::File& file);
    // The deck's auto gain for a measured integrated loudness (0 or above: not measured).
    static float autoGainForLoudness(float loudnessLufs) noexcept;
    // The status line after a recording was stopped: its name when the file is complete, else
    // what went wrong.
    static juce::String recordingStoppedStatus(const mv::MasterRecorder::Summary& summary);
    // The status line after a folder scan that found `count` files.
    static juce::String scanStatusFor(int count, const juce::File& folder);
    // The beat-glow strength of one deck at a position; 0 ... 1.
    static float beatGlowFor(double positionSeconds, double gridOffsetSeconds, double bpm) noexcept;

    // The windows this component opened that are still open (tests).
    juce::DialogWindow* getOpenAudioSettings() const noexcept { return audioSettingsWindow.getComponent(); }
    juce::DialogWindow* getOpenMidiSetup() const noexcept { return midiSetupWindow.getComponent(); }

private:
    void openAudioDevice();
    void buildPanels();
    void assignDeckCallbacks(int deck);
    void assignBrowserCallbacks();
    void updateBeatGlow();
    // Where the glow of `level` (and any weaker one) can show: the part of the bottom band its
    // gradient reaches, less what the browser panel covers.
    juce::RectangleList<int> getBeatGlowArea(float level) const;
    void updatePlayHistory();
    // Every kTicksBetweenPresenceChecks, asks a worker whether each deck's file is still there.
    void checkPlayingFilesPresence();
    void updateBrowserButtons();
    // The deck key at the place of the pressed key, as handleDeckKey names it; the typed
    // character, lower-cased, where the keyboard's layout cannot be read.
    static juce::juce_wchar deckKeyOf(const juce::KeyPress& key);
    bool handleDeckKey(juce::juce_wchar character, bool shift);
    bool handleCrossfaderKey(const juce::KeyPress& key);
    void closeDialogs();

    // The deck plays the track whose load this component last applied (and not an older one
    // that the deck has not let go of yet).
    bool isPlayingLoadedTrack(int deck) const noexcept;
    // The deck's record may be written: the deck plays the loaded track and the stored hot cues
    // that were restored into it have arrived, so what the deck shows belongs to that track.
    bool canStoreIntoRecord(int deck);
    void updateCueConfirmation(int deck);

    mv::MarvoltLookAndFeel lookAndFeel;
    // Chooses the device and its outputs, at the start and after each change in the audio settings.
    mv::AudioDeviceOpener deviceOpener{deviceManager, mv::AlsaDeviceNames::fromAlsa()};
    mv::AudioEngine engine;
    mv::TrackLibrary library;
    mv::AnalysisQueue analysisQueue{library};
    mv::MidiController midi{engine};
    juce::TooltipWindow tooltipWindow{this, 700};

    // What each deck plays, as far as this component has applied it: the file and buffer of the
    // last adopted load, and the hot cues restored into it that the deck has still to show.
    struct PlayingTrack
    {
        juce::File file;
        mv::TrackBuffer::Ptr buffer; // compared with the track the deck's status names
        bool cuesConfirmed = true;
        std::array<double, mv::DeckStatus::kNumHotCues> expectedCues{{-1.0, -1.0, -1.0, -1.0}};
        int drainedTicks = 0; // timer ticks in a row that found the deck's commands all taken
        int playedTicks = 0;  // timer ticks it has played for; the track is marked played at the limit
        // The loader read the file; a worker looks now and then whether it has gone since
        // (deleted or moved), in which case its record is left alone.
        bool fileGone = false;
        bool presenceCheckPending = false;
    };
    std::array<PlayingTrack, kNumDecks> playing;

    std::unique_ptr<mv::StackedWaveformView> waveformView;
    std::array<std::unique_ptr<mv::DeckPanel>, kNumDecks> deckPanels;
    std::unique_ptr<mv::MixerPanel> mixerPanel;
    std::unique_ptr<mv::BrowserPanel> browserPanel;
    std::unique_ptr<juce::FileChooser> fileChooser;

    // The analysis report the browser shows.
    mv::AnalysisQueue::Progress lastProgress;

    // The keyboard shortcuts answer whatever was clicked, except while a text box is typed into.
    mv::ShortcutFocus shortcutFocus{*this, [this](const juce::KeyPress& key) { return keyPressed(key); }};

    juce::Component::SafePointer<juce::DialogWindow> audioSettingsWindow;
    juce::Component::SafePointer<juce::DialogWindow> midiSetupWindow;

    float glowLevel = 0.0f;
    juce::Colour glowColour;
    int tickCounter = 0;
    int presenceTickCounter = 0;
    bool focusGrabbed = false;

    // Counts the load requests of each deck, so that a file the Load dialog chose, still being
    // looked for on a slow disk, loads only when nothing else was loaded since.
    std::array<int, kNumDecks> loadRequests{};

    // The message thread never waits on a disk: whatever this component must ask of one (is a
    // chosen or a playing file still there) goes to these workers, which answer on the message
    // thread.
    mv::DiskWorkers diskWorkers{"Deck file"};

    bool savedBeforeExit = false;

    // Last: it stops the frames before anything they use goes.
    mv::FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
