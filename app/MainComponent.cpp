/*
 * Builds the main window's content around one audio engine: the waveform, deck, mixer and browser
 * panels, their callbacks, and the audio device. The constructor builds the panels before opening
 * the device. The destructor saves the user's files, closes the device and names each step for the
 * exit watchdog before the members go. A timer drives the beat glow, cue storage, play history and
 * browser buttons. keyPressed maps keys to deck actions by their physical place on the keyboard,
 * and falls back to the typed character.
 */
#include "app/MainComponent.h"

#include "app/AudioDeviceOpener.h"
#include "app/ExitWatchdog.h"
#include "app/KeyboardPlaces.h"
#include "base/ThreadName.h"
#include "decks/PanelBackground.h"
#include "decks/Theme.h"

#include <cmath>
#include <iostream>

namespace
{
// Set in the environment, the exit writes the audio callback's timing on stderr.
const char* const kAudioTimingVariable = "MARVOLT_AUDIO_TIMING";

// The window starts at this size, trimmed to the primary display's user area less the margins
// below, but never under the minimum.
constexpr int kDefaultWidth = 1320;
constexpr int kDefaultHeight = 940;
constexpr int kMinWidth = 1000;
constexpr int kMinHeight = 640;
constexpr int kHorizontalMargin = 20;
constexpr int kVerticalMargin = 60;

// The browser takes 28% of the height within 170..320 px, the waveforms a third of the rest within
// 170..240 px, and the mixer a quarter of the width within 250..360 px.
constexpr int kOuterMargin = 10;
constexpr float kBrowserShare = 0.28f;
constexpr int kMinBrowserHeight = 170;
constexpr int kMaxBrowserHeight = 320;
constexpr int kGapAboveBrowser = 8;
constexpr int kMinWaveformHeight = 170;
constexpr int kMaxWaveformHeight = 240;
constexpr int kGapBelowWaveforms = 8;
constexpr int kMinMixerWidth = 250;
constexpr int kMaxMixerWidth = 360;
constexpr int kColumnInset = 3;

// The background's dark end and the beat glow at the bottom centre, whose alpha and radius grow
// with the glow level.
const juce::Colour kBackgroundBottom{0xff090b0e};
constexpr float kBackgroundMiddleStop = 0.55f;
constexpr int kGlowBandHeight = 160;
constexpr int kGlowCentreAboveBottom = 20;
constexpr float kGlowBaseAlpha = 0.08f;
constexpr float kGlowAlphaPerLevel = 0.32f;
constexpr float kGlowBaseRadius = 140.0f;
constexpr float kGlowRadiusPerLevel = 90.0f;
constexpr float kGlowDecayExponent = 2.5f;
constexpr float kOffBeatGlowScale = 0.55f;
constexpr int kBeatsPerBar = 4;

// Each arrow key moves the crossfader by this much of its 0..1 range.
constexpr float kCrossfaderKeyStep = 0.05f;
// Every key handleDeckKey knows, named as on a US keyboard.
const char* const kDeckKeyPlaces = "12347890qweiopasdfjkl;ghzxnm";
} // namespace

MainComponent::MainComponent() : glowColour(mv::Theme::accent)
{
    // The default look and feel points at a member, so the destructor sets it back to nullptr.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

    buildPanels();

    // The table and the tree keep their own arrow keys, Return and Delete; everything else is
    // asked of the shortcuts first.
    shortcutFocus.addWidget(browserPanel->trackTable);
    shortcutFocus.addWidget(browserPanel->libraryTree.treeView);

    // What library.xml or midimap.xml held but this run could not read is kept aside; say so once.
    juce::StringArray loadProblems;
    // Both files' problems are gathered, empty descriptions dropped, and shown as one status line
    // joined by semicolons.
    if (const auto& report = library.getLoadReport(); report.hasProblems())
        loadProblems.add(report.describe());
    loadProblems.add(midi.describeLoadProblems());
    loadProblems.removeEmptyStrings();
    if (!loadProblems.isEmpty())
        showStatus(loadProblems.joinIntoString("; "));

    const auto size = initialSizeFor(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
    setSize(size.getWidth(), size.getHeight());
    setWantsKeyboardFocus(true);

    // Last, so that everything the audio callback reaches exists before the first block.
    openAudioDevice();
}

MainComponent::~MainComponent()
{
    frame.leave();

    // The dialogs edit the engine's device manager and the MIDI controller: they go before
    // anything they use.
    closeDialogs();

    // The user's files first: everything after this may wait (boundedly) for background work.
    if (!savedBeforeExit)
        saveBeforeExit(mv::TrackLibrary::kSaveWaitMs);

    // The status line goes with the browser, before the library and the controller go (each
    // writes on its way out what no save has written yet).
    library.onSaveFailed = nullptr;
    midi.onSaveFailed = nullptr;

    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    // Before any member goes: no block may be rendered into an engine that is being destroyed.
    mv::ExitWatchdog::noteStep("closing the audio device");
    shutdownAudio();

    // Only when the variable is set to a non-empty value.
    if (juce::SystemStats::getEnvironmentVariable(kAudioTimingVariable, {}).isNotEmpty())
        std::cerr << mv::CallbackTiming::describe(engine.callbackTiming.read()) << std::endl;

    // The members' destructors run after this body, so if one of them gets stuck the watchdog's
    // line names this step.
    mv::ExitWatchdog::noteStep("stopping the MIDI inputs, the analysis, the folder scan, the track loader "
                               "and the recorder");
}

namespace
{
// A save that returns false failed when its owner reported the failure while it ran; without a
// report its write is still under way when its wait ran out, and otherwise the file was never to
// be written this session, which the user heard of at the start.
template <typename Owner, typename Save>
void saveAndSort(Owner& owner, Save save, const char* fileName, MainComponent::ExitSave& outcome)
{
    // Counted before the save, so a change afterwards shows that this save's own wait ran out.
    const auto waitsRunOut = mv::BackgroundSaver::getWaitsRunOutInProcess();
    bool failed = false;
    // The owner's callback is wrapped for the save to record a failure while still passing it on,
    // then put back.
    const auto reportFailure = owner.onSaveFailed;
    owner.onSaveFailed = [&failed, reportFailure](const juce::String& message)
    {
        failed = true;
        if (reportFailure)
            reportFailure(message);
    };

    const bool saved = save();
    owner.onSaveFailed = reportFailure;

    // Example: save returns false with no failure reported and the count went from 2 to 3, so the
    // file is listed as still writing; if the count stayed at 2, neither list gets it.
    if (failed)
        outcome.notSaved.add(fileName);
    else if (!saved && mv::BackgroundSaver::getWaitsRunOutInProcess() != waitsRunOut)
        outcome.stillWriting.add(fileName);
}
} // namespace

// Can run before the destructor; savedBeforeExit then keeps the destructor from saving a second
// time.
MainComponent::ExitSave MainComponent::saveBeforeExit(int waitMs)
{
    // A MIDI Setup dialog commits its edits as it closes; they belong in this save.
    closeDialogs();
    storeDeckCues();

    ExitSave outcome;
    saveAndSort(
        library, [this, waitMs] { return library.save(waitMs); }, "library.xml", outcome);
    saveAndSort(
        midi, [this, waitMs] { return midi.save(waitMs); }, "midimap.xml", outcome);
    savedBeforeExit = true;
    return outcome;
}

mv::DeckPanel* MainComponent::getDeckPanel(int deck) const noexcept
{
    // An index out of range gives nullptr instead of reading past the array.
    return juce::isPositiveAndBelow(deck, kNumDecks) ? deckPanels[(size_t)deck].get() : nullptr;
}

void MainComponent::buildPanels()
{
    waveformView = std::make_unique<mv::StackedWaveformView>(engine);
    // Any deck other than deckB seeks deckA.
    waveformView->onSeek = [this](int deck, double seconds) {
        engine.seek(deck == mv::AudioEngine::deckB ? mv::AudioEngine::deckB : mv::AudioEngine::deckA,
                    seconds);
    };
    addAndMakeVisible(*waveformView);

    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        deckPanels[(size_t)deck] = std::make_unique<mv::DeckPanel>(
            engine, (mv::AudioEngine::DeckId)deck, deck == 0 ? mv::Theme::deckA : mv::Theme::deckB);
        assignDeckCallbacks(deck);
        addAndMakeVisible(*deckPanels[(size_t)deck]);
    }

    // The engine's callbacks capture a SafePointer and do nothing once this component has been
    // deleted; the panels' callbacks capture this.
    juce::Component::SafePointer<MainComponent> safeThis(this);

    engine.onTrackLoaded =
        [safeThis](mv::AudioEngine::DeckId deck, mv::TrackBuffer::Ptr track, const juce::File& file)
    {
        if (safeThis != nullptr)
            safeThis->handleTrackLoaded((int)deck, std::move(track), file);
    };

    mixerPanel = std::make_unique<mv::MixerPanel>(engine);
    mixerPanel->onMessage = [this](const juce::String& text) { showStatus(text); };
    addAndMakeVisible(*mixerPanel);

    browserPanel = std::make_unique<mv::BrowserPanel>(library);
    assignBrowserCallbacks();
    addAndMakeVisible(*browserPanel);

    library.onSaveFailed = [this](const juce::String& message) { showStatus(message); };
    midi.onSaveFailed = [this](const juce::String& message) { showStatus(message); };
    library.onScanFinished = [this](const juce::File& folder, const juce::Array<juce::File>& files)
    { handleScanFinished(folder, files); };
    analysisQueue.onProgress = [this] { handleAnalysisProgress(); };
    engine.onLoadFailed = [safeThis](const juce::File& file, const juce::String& message)
    {
        if (safeThis != nullptr)
            safeThis->handleLoadFailed(file, message);
    };
}

void MainComponent::assignDeckCallbacks(int deck)
{
    auto& panel = *deckPanels[(size_t)deck];
    panel.onLoadClicked = [this, deck] { chooseFileFor(deck); };
    panel.onFileDropped = [this, deck](const juce::File& file) { loadIntoDeck(deck, file); };
    panel.onGridOffsetChanged = [this, deck](double seconds) { storeGridOffset(deck, seconds); };
    panel.onGridLockChanged = [this, deck](bool locked) { setTrackGridLocked(deck, locked); };
    panel.onBpmChanged = [this, deck](double bpm) { storeManualBpm(deck, bpm); };
    panel.onCueEdited = [this, deck](int index, const juce::String& label, int colourIndex)
    { storeCueInfo(deck, index, label, colourIndex); };
}

void MainComponent::assignBrowserCallbacks()
{
    auto& browser = *browserPanel;
    // The browser's deck index is clamped to 0..kNumDecks - 1.
    browser.onLoadToDeck = [this](const juce::File& file, int deck)
    { loadIntoDeck(juce::jlimit(0, kNumDecks - 1, deck), file); };
    browser.onGridLockChanged = [this](const juce::File& file, bool locked)
    { refreshGridLock(file, locked); };
    browser.onAnalyseLibrary = [this] { analyseLibrary(); };
    browser.onCancelAnalysis = [this] { cancelAnalysis(); };
    browser.onAudioSettings = [this] { showAudioSettings(); };
    browser.onMidiSetup = [this] { showMidiSetup(); };
    browser.onToggleRecording = [this] { toggleRecording(); };
    browser.onToggleFullScreen = [this] { toggleFullScreen(); };
}

juce::Rectangle<int> MainComponent::initialSizeFor(const juce::Displays::Display* mainDisplay)
{
    if (mainDisplay == nullptr)
        return {kDefaultWidth, kDefaultHeight};

    const auto userArea = mainDisplay->userArea;
    // Example: a 1280 by 800 user area gives max(1000, min(1320, 1260)) = 1260 wide and max(640,
    // min(940, 740)) = 740 high.
    return {juce::jmax(kMinWidth, juce::jmin(kDefaultWidth, userArea.getWidth() - kHorizontalMargin)),
            juce::jmax(kMinHeight, juce::jmin(kDefaultHeight, userArea.getHeight() - kVerticalMargin))};
}

void MainComponent::openAudioDevice()
{
    // A running JACK server's device, else the framework's default; two outputs where more would
    // be mixed into the speakers.
    const auto preferredSetup = deviceOpener.createPreferredSetup();
    setAudioChannels(kRequestedInputChannels, kRequestedOutputChannels, preferredSetup.get());

    // Without a working device the program still runs, silent, until one is picked in the
    // audio settings.
    deviceOpener.openAnyOutputDevice();
}

void MainComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    engine.prepare(samplesPerBlockExpected, sampleRate);
}

// A thread_local static starts once per thread, so a new device thread is named on its first
// block, and later blocks skip the call.
void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    // Whichever thread the device calls from (it changes with the device): named on its first block.
    static thread_local const bool named = (mv::nameCurrentThread("Audio"), true);
    (void)named;

    engine.renderBlock(bufferToFill);
}

void MainComponent::releaseResources()
{
    engine.release();
}

// ---- layout and painting ----

void MainComponent::resized()
{
    auto area = getLocalBounds().reduced(kOuterMargin);
    const int width = area.getWidth();
    const int height = area.getHeight();

    // Example: a 940 px window leaves a 920 px area; 28% of that is 258 px, within 170..320, so
    // the browser is 258 px high.
    const int browserHeight =
        juce::jmin(height, juce::jlimit(kMinBrowserHeight, kMaxBrowserHeight,
                                        juce::roundToInt(kBrowserShare * (float)height)));
    const auto browserArea = area.removeFromBottom(browserHeight);
    area.removeFromBottom(kGapAboveBrowser);

    // Continuing: 920 - 258 - 8 = 654 px remain, and a third, 218 px, goes to the waveforms.
    const auto waveformArea =
        area.removeFromTop(juce::jlimit(kMinWaveformHeight, kMaxWaveformHeight, area.getHeight() / 3));
    area.removeFromTop(kGapBelowWaveforms);

    // For a 1300 px area the mixer asks for 325 px and each deck gets (1300 - 325) / 2 = 487 px;
    // the mixer takes what remains, 326 px with the odd pixel.
    const int mixerWidth = juce::jlimit(kMinMixerWidth, kMaxMixerWidth, width / 4);
    const int deckWidth = (width - mixerWidth) / 2;
    const auto deckA = area.removeFromLeft(deckWidth).reduced(kColumnInset, 0);
    const auto deckB = area.removeFromRight(deckWidth).reduced(kColumnInset, 0);
    const auto mixer = area.reduced(kColumnInset, 0);

    browserPanel->setBounds(browserArea);
    waveformView->setBounds(waveformArea);
    deckPanels[0]->setBounds(deckA);
    deckPanels[1]->setBounds(deckB);
    mixerPanel->setBounds(mixer);
}

void MainComponent::paint(juce::Graphics& g)
{
    const auto width = (float)getWidth();
    const auto height = (float)getHeight();

    // The panels cover most of the window with opaque backgrounds of their own: only the margins
    // between them show this one.
    const juce::Component* panels[] = {waveformView.get(), deckPanels[0].get(), deckPanels[1].get(),
                                       mixerPanel.get(), browserPanel.get()};
    // Excluding the panels' opaque areas from the clip keeps the gradient from being painted under
    // them.
    for (const auto* panel : panels)
        if (panel != nullptr && panel->isVisible())
            for (const auto& covered : mv::getPanelOpaqueArea(panel->getBounds()))
                g.excludeClipRegion(covered);

    juce::ColourGradient background(mv::Theme::panelBottom.brighter(0.05f), 0.0f, 0.0f, kBackgroundBottom,
                                    0.0f, height, false);
    background.addColour(kBackgroundMiddleStop, mv::Theme::windowBackground);
    g.setGradientFill(background);
    g.fillAll();

    // Level 0 gives alpha 0.08 and radius 140; level 1 gives alpha 0.40 and radius 230.
    const float alpha = juce::jlimit(0.0f, 1.0f, kGlowAlphaPerLevel * glowLevel + kGlowBaseAlpha);
    const float radius = kGlowBaseRadius + kGlowRadiusPerLevel * glowLevel;
    const float centreY = height - (float)kGlowCentreAboveBottom;
    g.setGradientFill(juce::ColourGradient(glowColour.withAlpha(alpha), width / 2.0f, centreY,
                                           juce::Colours::transparentBlack, width / 2.0f + radius, centreY,
                                           true));
    g.fillRect(juce::Rectangle<float>(0.0f, height - (float)kGlowBandHeight, width, (float)kGlowBandHeight));
}

// ---- keyboard ----

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // With Ctrl held, only Ctrl+R is handled and every other combination is passed on, so no deck
    // key fires.
    if (mods.isCtrlDown())
    {
        if (juce::CharacterFunctions::toLowerCase((juce::juce_wchar)key.getKeyCode()) == 'r')
        {
            toggleRecording();
            return true;
        }
        return false;
    }

    // Escape leaves full screen only while in it; otherwise it goes on to the other keys.
    if (key.getKeyCode() == juce::KeyPress::F11Key ||
        (key.getKeyCode() == juce::KeyPress::escapeKey && isHostFullScreen()))
    {
        toggleFullScreen();
        return true;
    }

    if (handleDeckKey(deckKeyOf(key), mods.isShiftDown()))
        return true;

    return handleCrossfaderKey(key);
}

juce::juce_wchar MainComponent::deckKeyOf(const juce::KeyPress& key)
{
    const auto typed = key.getTextCharacter();

    // An empty result (no X display) falls back to the typed character in lower case; a 0 place is
    // passed on, and handleDeckKey turns it down.
    if (const auto place =
            mv::KeyboardPlaces::placeOf(typed, key.getModifiers().isShiftDown(), kDeckKeyPlaces))
        return *place;

    return juce::CharacterFunctions::toLowerCase(typed);
}

bool MainComponent::handleDeckKey(juce::juce_wchar character, bool shift)
{
    using Engine = mv::AudioEngine;

    const auto deckFor = [](bool isA) { return isA ? Engine::deckA : Engine::deckB; };
    // The index in each string picks the hot cue or loop length: 's' is index 1, a 2-beat loop on
    // deck A; ';' is index 3, an 8-beat loop on deck B.
    const juce::String hotCueKeysA("1234"), hotCueKeysB("7890"), loopKeysA("asdf"), loopKeysB("jkl;");
    constexpr double loopBeats[] = {1.0, 2.0, 4.0, 8.0};

    if (character == 0)
        return false;

    for (const auto deck : {Engine::deckA, Engine::deckB})
    {
        const bool isA = deck == Engine::deckA;

        if (const int i = (isA ? hotCueKeysA : hotCueKeysB).indexOfChar(character); i >= 0)
        {
            triggerHotCue(deck, i, shift);
            return true;
        }

        if (const int i = (isA ? loopKeysA : loopKeysB).indexOfChar(character); i >= 0)
        {
            engine.setBeatLoop(deck, loopBeats[i]);
            return true;
        }
    }

    switch (character)
    {
        case 'q':
        case 'i':
            engine.cue(deckFor(character == 'q'));
            return true;

        case 'w':
        case 'o':
            engine.togglePlay(deckFor(character == 'w'));
            return true;

        case 'e':
        case 'p':
            toggleSync(deckFor(character == 'e'));
            return true;

        case 'g':
        case 'h':
            engine.exitLoop(deckFor(character == 'g'));
            return true;

        case 'z':
        case 'x':
        case 'n':
        case 'm':
        {
            // Shift jumps 4 beats instead of 1, z and n jump back, and z and x are deck A's:
            // Shift+N jumps deck B back 4 beats.
            const int beats = (shift ? 4 : 1) * ((character == 'z' || character == 'n') ? -1 : 1);
            engine.beatJump(deckFor(character == 'z' || character == 'x'), beats);
            return true;
        }

        default:
            return false;
    }
}

bool MainComponent::handleCrossfaderKey(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    float value = engine.crossfader.load();

    if (code == juce::KeyPress::leftKey)
        value -= kCrossfaderKeyStep;
    else if (code == juce::KeyPress::rightKey)
        value += kCrossfaderKeyStep;
    else if (code == juce::KeyPress::homeKey)
        value = 0.0f;
    else if (code == juce::KeyPress::endKey)
        value = 1.0f;
    else
        return false;

    // Repeated presses stop at the ends: at 0.02, Left gives -0.03, which is stored as 0.
    engine.crossfader.store(value < 0.0f ? 0.0f : juce::jmin(value, 1.0f));
    return true;
}

void MainComponent::triggerHotCue(int deck, int index, bool shift)
{
    if (!juce::isPositiveAndBelow(deck, kNumDecks) ||
        !juce::isPositiveAndBelow(index, mv::DeckStatus::kNumHotCues))
        return;

    const auto id = (mv::AudioEngine::DeckId)deck;

    if (shift)
        engine.clearHotCue(id, index);
    else
        engine.triggerHotCue(id, index);
}

void MainComponent::toggleSync(int deck)
{
    // The master deck cannot sync to itself.
    if (!juce::isPositiveAndBelow(deck, kNumDecks) || engine.masterDeck.load() == deck)
        return;

    const auto id = (mv::AudioEngine::DeckId)deck;
    const auto master = (mv::AudioEngine::DeckId)engine.masterDeck.load();
    // A negative syncTarget means the deck is not synced, so the call turns sync on; otherwise it
    // turns it off.
    engine.setSync(id, master, engine.syncTarget[(size_t)deck].load() < 0);
}

// ---- timer ----

void MainComponent::timerCallback()
{
    // Once, and only within the window: a focus that the window system gave elsewhere meanwhile
    // (another window, or none) stays there.
    if (!focusGrabbed && isShowing())
    {
        // Focus is taken only while the window itself has it; focusGrabbed is set either way, so
        // this happens once.
        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            grabKeyboardFocus();
        focusGrabbed = true;
    }

    // The glow shown before is kept so that only a change is repainted, over the larger of the old
    // and new reach, which also clears the old glow.
    const float shownGlowLevel = glowLevel;
    const auto shownGlowColour = glowColour;
    updateBeatGlow();
    for (int deck = 0; deck < kNumDecks; ++deck)
        updateCueConfirmation(deck);
    checkPlayingFilesPresence();
    updatePlayHistory();
    updateBrowserButtons();

    if (glowLevel != shownGlowLevel || glowColour != shownGlowColour)
        for (const auto& area : getBeatGlowArea(juce::jmax(glowLevel, shownGlowLevel)))
            repaint(area);

    // Cues are stored every kTicksBetweenCueStores ticks instead of on each tick.
    if (++tickCounter >= kTicksBetweenCueStores)
    {
        tickCounter = 0;
        storeDeckCues();
    }
}

void MainComponent::dragOperationStarted(const juce::DragAndDropTarget::SourceDetails&)
{
    shortcutFocus.dragStarted();
}

void MainComponent::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&)
{
    shortcutFocus.dragEnded();
}

float MainComponent::beatGlowFor(double positionSeconds, double gridOffsetSeconds, double bpm) noexcept
{
    // The negated comparison also turns down a NaN bpm.
    if (!(bpm > 0.0) || !std::isfinite(positionSeconds) || !std::isfinite(gridOffsetSeconds))
        return 0.0f;

    // Example: 120 bpm, offset 0.1 s, position 2.35 s gives 2.25 / 0.5 = 4.5 beats, whole 4, and e
    // = 0.5^2.5 ≈ 0.177; beat 4 starts a bar, so it is not scaled.
    const double beats = (positionSeconds - gridOffsetSeconds) / (60.0 / bpm);
    const double whole = std::floor(beats);
    float e = std::pow(1.0f - (float)(beats - whole), kGlowDecayExponent);

    // The first beat of each bar glows brightest; -1 counts as the last beat of the bar before.
    const auto index = (long long)whole;
    // The double modulo maps negative indices into 0..3: -1 gives ((-1 % 4) + 4) % 4 = 3.
    if (((index % kBeatsPerBar) + kBeatsPerBar) % kBeatsPerBar != 0)
        e *= kOffBeatGlowScale;

    return e;
}

void MainComponent::updateBeatGlow()
{
    float best = 0.0f;
    auto colour = mv::Theme::accent;

    // The brightest playing deck sets both level and colour; with no deck playing the level is 0
    // and the colour the accent.
    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        const auto& status = engine.getStatus((mv::AudioEngine::DeckId)deck);
        if (!status.loaded.load() || !status.playing.load() || !(status.bpm.load() > 0.0))
            continue;

        const float e =
            beatGlowFor(status.positionSeconds.load(), status.gridOffset.load(), status.bpm.load());
        if (e > best)
        {
            best = e;
            colour = deck == 0 ? mv::Theme::deckA : mv::Theme::deckB;
        }
    }

    glowLevel = best;
    glowColour = colour;
}

juce::RectangleList<int> MainComponent::getBeatGlowArea(float level) const
{
    const int band = juce::jmin(getHeight(), kGlowBandHeight);
    const float radius = kGlowBaseRadius + kGlowRadiusPerLevel * level;
    const float centreX = (float)getWidth() / 2.0f;
    const float centreY = (float)getHeight() - (float)kGlowCentreAboveBottom;

    // Beyond its radius the gradient is transparent.
    const auto reach =
        juce::Rectangle<float>(centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius)
            .getSmallestIntegerContainer();
    // Only the part of the glow's square inside the bottom band is repainted.
    juce::RectangleList<int> area(reach.getIntersection({0, getHeight() - band, getWidth(), band}));

    // The browser's panel covers the rest of the band.
    if (browserPanel != nullptr && browserPanel->isVisible())
        area.subtract(mv::getPanelOpaqueArea(browserPanel->getBounds()));

    return area;
}

void MainComponent::updatePlayHistory()
{
    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        auto& track = playing[(size_t)deck];
        // A deck's track counts as played after kTicksUntilPlayed ticks of playing the loaded
        // track; once playedTicks reaches that, the deck is skipped, so markPlayed runs once per
        // count.
        if (track.playedTicks >= kTicksUntilPlayed ||
            !engine.getStatus((mv::AudioEngine::DeckId)deck).playing.load() || !isPlayingLoadedTrack(deck) ||
            getRecordFile(deck).getFullPathName().isEmpty())
            continue;

        if (++track.playedTicks >= kTicksUntilPlayed)
            library.markPlayed(track.file);
    }
}

void MainComponent::updateBrowserButtons()
{
    auto& recorder = engine.recorder;
    auto& record = browserPanel->recordButton;
    // A recording asked for shows as one while its file is being opened.
    const bool recording = recorder.recording.load() || recorder.isStarting();
    record.setToggleState(recording, juce::dontSendNotification);

    if (recording)
    {
        const auto seconds = (int)recorder.getSecondsRecorded();
        // Example: 125 seconds shows as "REC  2:05".
        record.setButtonText(juce::String::formatted("REC  %d:%02d", seconds / 60, seconds % 60));
    }
    else
    {
        record.setButtonText("Record");
    }

    const bool full = isHostFullScreen();
    auto& fullScreen = browserPanel->fullScreenButton;
    fullScreen.setToggleState(full, juce::dontSendNotification);
    fullScreen.setButtonText(full ? "Windowed" : "Full Screen");
}
