// The browser's toolbar commands and the reports of the background work: dialogs, recording,
// full screen, finished folder scans and the analysis.

#include "app/MainComponent.h"

#include "decks/Theme.h"
#include "midi/MidiSetupComponent.h"

namespace
{
constexpr int kAudioSettingsWidth = 500;
constexpr int kAudioSettingsHeight = 400;
constexpr int kMidiSetupWidth = 460;
constexpr int kMidiSetupHeight = 520;
constexpr int kMinOutputChannels = 2;
constexpr int kMaxOutputChannels = 8;
constexpr int kRefreshEveryFinishedFiles = 8;

juce::DialogWindow* launchDialog(const juce::String& title, juce::Component* content,
                                 juce::Component& centreOn)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.content.setOwned(content);
    options.componentToCentreAround = &centreOn;
    // The window's own colour, not the options' light grey: the look-and-feel draws the dialogs'
    // labels and lists in the theme's light text colours.
    options.dialogBackgroundColour = mv::Theme::windowBackground;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    return options.launchAsync();
}
} // namespace

void MainComponent::showAudioSettings()
{
    auto* selector = new juce::AudioDeviceSelectorComponent(deviceManager, 0, 0, kMinOutputChannels,
                                                            kMaxOutputChannels, false, false, true, false);
    selector->setSize(kAudioSettingsWidth, kAudioSettingsHeight);
    audioSettingsWindow = launchDialog("Audio Settings", selector, *this);
}

void MainComponent::showMidiSetup()
{
    auto* setup = new mv::MidiSetupComponent(midi);
    setup->setSize(kMidiSetupWidth, kMidiSetupHeight);
    midiSetupWindow = launchDialog("MIDI Setup", setup, *this);
}

void MainComponent::closeDialogs()
{
    for (auto* window : {audioSettingsWindow.getComponent(), midiSetupWindow.getComponent()})
        if (window != nullptr)
        {
            window->exitModalState(0);
            delete window;
        }
}

void MainComponent::toggleRecording()
{
    auto& recorder = engine.recorder;
    juce::Component::SafePointer<MainComponent> safeThis(this);

    // The recordings folder may lie on a disk that is slow to answer: the file is made, opened
    // and closed by the recorder's worker, and the status line tells when it has been.
    if (recorder.recording.load() || recorder.isStarting())
    {
        recorder.stopInBackground(
            [safeThis](const mv::MasterRecorder::Summary& summary)
            {
                if (safeThis != nullptr && summary.file != juce::File())
                    safeThis->showStatus(recordingStoppedStatus(summary));
            });
        return;
    }

    recorder.startInBackground(&mv::MasterRecorder::nextRecordingFile,
                               [safeThis](const mv::MasterRecorder::StartResult& result)
                               {
                                   if (safeThis == nullptr)
                                       return;

                                   safeThis->showStatus(result.started
                                                            ? "Recording to " + result.file.getFileName()
                                                            : "Could not start recording: " +
                                                                  result.file.getFullPathName());
                               });
}

juce::String MainComponent::recordingStoppedStatus(const mv::MasterRecorder::Summary& summary)
{
    const auto name = summary.file.getFileName();

    if (summary.writeFailed)
        return "Recording failed: " + name + " could not be written completely (is the disk full?)";

    if (summary.framesLost > 0)
        return "Saved recording: " + name + ", but " + juce::String(summary.getSecondsLost(), 2) +
               " s of audio were lost (the computer was too busy)";

    return "Saved recording: " + name;
}

void MainComponent::toggleFullScreen()
{
    if (auto* host = mv::FullScreenHost::findFor(*this))
    {
        host->setFullScreen(!host->isFullScreen());
        grabKeyboardFocus();
    }
}

bool MainComponent::isHostFullScreen() const
{
    if (auto* host = mv::FullScreenHost::findFor(*this))
        return host->isFullScreen();

    return false;
}

juce::String MainComponent::scanStatusFor(int count, const juce::File& folder)
{
    const auto name = mv::TrackLibrary::getFolderName(folder);

    if (count <= 0)
        return "No audio files found in " + name;

    return juce::String(count) + " track" + (count == 1 ? "" : "s") + " in " + name;
}

void MainComponent::handleScanFinished(const juce::File& folder, const juce::Array<juce::File>& files)
{
    showStatus(scanStatusFor(files.size(), folder));
    analysisQueue.enqueue(files, false);
}

void MainComponent::handleAnalysisProgress()
{
    const auto progress = analysisQueue.getProgress();

    // A request that queued nothing, or a cancel with nothing running, reports what was shown
    // already: writing it again would put an old summary over newer texts.
    if (progress == lastProgress)
        return;

    lastProgress = progress;

    // Files that do not answer keep Stop on screen, so they can be given up.
    browserPanel->setAnalysisProgress(progress.done, progress.total, progress.failed,
                                      progress.busy || progress.notAnswering > 0, progress.currentFile,
                                      progress.notAnswering);

    if (!progress.busy || progress.done % kRefreshEveryFinishedFiles == 0)
        library.refresh();
}

void MainComponent::analyseLibrary()
{
    analysisQueue.analyseOrReanalyse(library.getVisibleFiles());
}

void MainComponent::cancelAnalysis()
{
    analysisQueue.cancel();
}
