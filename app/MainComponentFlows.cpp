// Loading tracks into the decks and keeping each deck's library record in step with the deck.

#include "app/MainComponent.h"

#include "analysis/TrackFormats.h"
#include "decks/CueColours.h"

#include <cmath>

namespace
{
const char* const kLoadDialogTitle = "Load a track into deck";

constexpr float kAutoGainTargetLufs = -14.0f;
constexpr float kMaxAutoGainDb = 12.0f;

// Hot cues restored into a deck come back from the deck as frames and then seconds again.
constexpr double kCueMatchToleranceSeconds = 0.001;

// Timer ticks in a row that must find a deck's commands all taken before what the deck shows is
// trusted to include them: a block that took a command has published its effect long before.
constexpr int kDrainedTicksToConfirm = 2;

bool sameCueTime(double a, double b) noexcept
{
    if (a < 0.0 || b < 0.0)
        return (a < 0.0) == (b < 0.0);
    return std::abs(a - b) <= kCueMatchToleranceSeconds;
}
} // namespace

bool MainComponent::isExistingNonFolder(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

juce::File MainComponent::getRequestedFile(int deck) const
{
    return juce::isPositiveAndBelow(deck, kNumDecks) ? browserPanel->deckFiles[(size_t)deck] : juce::File();
}

juce::File MainComponent::getPlayingFile(int deck) const
{
    return juce::isPositiveAndBelow(deck, kNumDecks) ? playing[(size_t)deck].file : juce::File();
}

juce::File MainComponent::getRecordFile(int deck) const
{
    if (!juce::isPositiveAndBelow(deck, kNumDecks) || playing[(size_t)deck].fileGone)
        return {};

    return playing[(size_t)deck].file;
}

void MainComponent::checkPlayingFilesPresence()
{
    if (++presenceTickCounter < kTicksBetweenPresenceChecks)
        return;

    presenceTickCounter = 0;

    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        auto& track = playing[(size_t)deck];
        if (track.presenceCheckPending || track.file.getFullPathName().isEmpty())
            continue;

        // A check stuck on a share that stopped answering is not asked again: the last answer
        // stands until it returns.
        track.presenceCheckPending = true;
        diskWorkers.ask(track.file, isExistingNonFolder,
                        [this, deck, file = track.file](bool present)
                        {
                            auto& current = playing[(size_t)deck];
                            if (current.file != file)
                                return; // another track was loaded meanwhile

                            current.presenceCheckPending = false;
                            current.fileGone = !present;
                        });
    }
}

bool MainComponent::isPlayingLoadedTrack(int deck) const noexcept
{
    const auto& track = playing[(size_t)deck];
    const auto& status = engine.getStatus((mv::AudioEngine::DeckId)deck);
    return track.buffer != nullptr && status.loaded.load() && status.track.load() == track.buffer.get();
}

bool MainComponent::canStoreIntoRecord(int deck)
{
    auto& track = playing[(size_t)deck];

    if (!isPlayingLoadedTrack(deck) || getRecordFile(deck).getFullPathName().isEmpty())
        return false;

    if (!track.cuesConfirmed)
    {
        // Until the restored cues have arrived, the deck still shows the cues of the moment it
        // adopted the track, which are not this record's.
        const auto& status = engine.getStatus((mv::AudioEngine::DeckId)deck);
        for (int i = 0; i < mv::DeckStatus::kNumHotCues; ++i)
            if (!sameCueTime(status.hotCueSeconds[(size_t)i].load(), track.expectedCues[(size_t)i]))
                return false;

        track.cuesConfirmed = true;
    }

    return true;
}

void MainComponent::updateCueConfirmation(int deck)
{
    auto& track = playing[(size_t)deck];

    if (track.cuesConfirmed || !isPlayingLoadedTrack(deck))
    {
        track.drainedTicks = 0;
        return;
    }

    if (engine.controls[(size_t)deck].uiCommands.getNumWaiting() > 0)
        track.drainedTicks = 0;
    else if (++track.drainedTicks >= kDrainedTicksToConfirm)
        track.cuesConfirmed = true;
}

void MainComponent::storeDeckCues()
{
    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        if (!canStoreIntoRecord(deck))
            continue;

        const auto& status = engine.getStatus((mv::AudioEngine::DeckId)deck);
        library.setCuePositions(playing[(size_t)deck].file, status.hotCueSeconds[0].load(),
                                status.hotCueSeconds[1].load(), status.hotCueSeconds[2].load(),
                                status.hotCueSeconds[3].load());
    }
}

void MainComponent::chooseFileFor(int deck)
{
    fileChooser =
        std::make_unique<juce::FileChooser>(kLoadDialogTitle, juce::File(), mv::getTrackFileWildcard(), true);

    juce::Component::SafePointer<MainComponent> safeThis(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode |
                                 juce::FileBrowserComponent::canSelectFiles,
                             [safeThis, deck](const juce::FileChooser& chooser)
                             {
                                 if (safeThis != nullptr)
                                     safeThis->loadChosenFile(deck, chooser.getResult());
                             });
}

void MainComponent::loadChosenFile(int deck, const juce::File& file)
{
    if (!juce::isPositiveAndBelow(deck, kNumDecks) || file.getFullPathName().isEmpty())
        return; // the dialog was cancelled

    // The dialog's folder may lie on a share that has just stopped answering: the file is looked
    // for on a worker, and loads when it is found, unless another load was asked for meanwhile.
    const auto request = ++loadRequests[(size_t)deck];
    diskWorkers.ask(file, isExistingNonFolder,
                    [this, deck, file, request](bool exists)
                    {
                        if (exists && loadRequests[(size_t)deck] == request)
                            loadIntoDeck(deck, file);
                    });
}

juce::String MainComponent::confirmationTitleFor(int deck)
{
    return juce::String("Deck ") + (deck == mv::AudioEngine::deckB ? "B" : "A") + " is playing";
}

juce::String MainComponent::confirmationMessageFor(const juce::File& file)
{
    return "Loading \"" + file.getFileNameWithoutExtension() + "\" will stop playback immediately.";
}

void MainComponent::loadIntoDeck(int deck, const juce::File& file)
{
    if (!juce::isPositiveAndBelow(deck, kNumDecks))
        return;

    if (!engine.getStatus((mv::AudioEngine::DeckId)deck).playing.load())
    {
        performLoad(deck, file);
        return;
    }

    juce::Component::SafePointer<MainComponent> safeThis(this);
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, confirmationTitleFor(deck),
                                       confirmationMessageFor(file), "Load anyway", "Cancel", this,
                                       juce::ModalCallbackFunction::create(
                                           [safeThis, deck, file](int result)
                                           {
                                               if (result == 1 && safeThis != nullptr)
                                                   safeThis->performLoad(deck, file);
                                           }));
}

void MainComponent::performLoad(int deck, const juce::File& file)
{
    const auto d = (size_t)deck;

    storeDeckCues();

    // Whatever was still being looked for on the disk for this deck is not loaded after this.
    ++loadRequests[d];
    deckPanels[d]->forgetPendingDrop();

    if (browserPanel->deckFiles[d] != file)
    {
        browserPanel->deckFiles[d] = file;
        browserPanel->trackTable.repaint();
    }

    engine.loadTrack((mv::AudioEngine::DeckId)deck, file);
}

float MainComponent::autoGainForLoudness(float loudnessLufs) noexcept
{
    if (!(loudnessLufs < 0.0f))
        return 1.0f;

    const float db = juce::jlimit(-kMaxAutoGainDb, kMaxAutoGainDb, kAutoGainTargetLufs - loudnessLufs);
    return std::pow(10.0f, db / 20.0f);
}

void MainComponent::handleTrackLoaded(int deck, mv::TrackBuffer::Ptr track, const juce::File& file)
{
    if (!juce::isPositiveAndBelow(deck, kNumDecks))
        return;

    const auto d = (size_t)deck;
    auto& panel = *deckPanels[d];
    double storedManualBpm = 0.0;

    // The deck is about to play this file, whatever was requested after it: its record is the
    // one every later edit goes to, and its play history starts now.
    playing[d] = {};
    playing[d].file = file;
    playing[d].buffer = track;

    // A track arrives only from a file the loader has just read as a regular file.
    if (track != nullptr && file.getFullPathName().isNotEmpty())
    {
        const double rate = track->sampleRate;
        const double length = rate > 0.0 ? (double)track->lengthInSamples / rate : 0.0;
        // The deck keeps a cue on the track's last frame at most.
        const double lastFrameSeconds =
            rate > 0.0 ? (double)juce::jmax(track->getNumFrames() - 1, 0) / rate : 0.0;
        const mv::MusicalKey key{track->keyPitch, track->keyMinor};
        library.updateTrack(file, track->bpm, length, key, true);

        engine.controls[d].autoGain.store(autoGainForLoudness((float)track->loudness));

        if (browserPanel->deckKeys[d] != key)
        {
            browserPanel->deckKeys[d] = key;
            browserPanel->trackTable.repaint();
        }

        if (const auto* record = library.findTrack(file))
        {
            storedManualBpm = record->manualBpm;

            if (record->gridOffset >= 0.0)
                engine.setGridOffset((mv::AudioEngine::DeckId)deck, record->gridOffset);

            panel.setGridLocked(record->gridLocked);

            for (int i = 0; i < mv::DeckStatus::kNumHotCues; ++i)
            {
                const auto cue = record->cues[(size_t)i];
                if (cue >= 0.0)
                {
                    engine.controls[d].uiCommands.push({mv::DeckCommand::setHotCue, i, cue});
                    playing[d].expectedCues[(size_t)i] = juce::jmin(cue, lastFrameSeconds);
                }

                const int colour = record->cueColours[(size_t)i] >= 0 ? record->cueColours[(size_t)i]
                                                                      : mv::defaultCueColourIndex(i);
                panel.setHotCueInfo(i, record->cueNames[(size_t)i], colour);
                waveformView->setCue(deck, i, record->cueNames[(size_t)i], mv::getCueColour(colour));
            }

            playing[d].cuesConfirmed = false;
        }
    }

    panel.setTrackInfo(track);

    if (storedManualBpm > 0.0)
        engine.controls[d].manualBpm.store(storedManualBpm);

    waveformView->setTrack(deck, std::move(track));
}

void MainComponent::handleLoadFailed(const juce::File& file, const juce::String& message)
{
    showStatus(message + ": " + file.getFileName());

    // The deck keeps its track; the browser marks what it really plays.
    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        const auto d = (size_t)deck;
        if (browserPanel->deckFiles[d] != file)
            continue;

        browserPanel->deckFiles[d] = playing[d].file;
        browserPanel->trackTable.repaint();
    }
}

void MainComponent::storeGridOffset(int deck, double seconds)
{
    if (const auto file = getRecordFile(deck); file.getFullPathName().isNotEmpty())
        library.setGridOffset(file, seconds);
}

void MainComponent::storeManualBpm(int deck, double bpm)
{
    if (const auto file = getRecordFile(deck); file.getFullPathName().isNotEmpty())
        library.setManualBpm(file, bpm);
}

void MainComponent::storeCueInfo(int deck, int index, const juce::String& label, int colourIndex)
{
    if (juce::isPositiveAndBelow(index, mv::DeckStatus::kNumHotCues))
        if (const auto file = getRecordFile(deck); file.getFullPathName().isNotEmpty())
            library.setCueInfo(file, index, label, colourIndex);

    waveformView->setCue(deck, index, label, mv::getCueColour(colourIndex));
}

void MainComponent::setTrackGridLocked(int deck, bool locked)
{
    const auto file = getRecordFile(deck);
    if (file.getFullPathName().isEmpty())
        return;

    library.setGridLocked(file, locked);

    browserPanel->repaint();

    refreshGridLock(file, locked);
}

void MainComponent::refreshGridLock(const juce::File& file, bool locked)
{
    for (int deck = 0; deck < kNumDecks; ++deck)
        if (playing[(size_t)deck].file == file && file.getFullPathName().isNotEmpty())
            deckPanels[(size_t)deck]->setGridLocked(locked);
}

void MainComponent::showStatus(const juce::String& text)
{
    browserPanel->statusLabel.setText(text, juce::dontSendNotification);
}
