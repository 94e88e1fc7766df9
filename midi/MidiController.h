#pragma once

#include "base/KeptOriginal.h"
#include "library/BackgroundSaver.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace mv
{

class AudioEngine;

// Maps 0..1 onto low..centre below 0.5 and centre..high from 0.5, in single precision, so a 7-bit
// controller never lands exactly on the centre.
float mapWithCentre(float v, float low, float centre, float high) noexcept;

// Maps note and control-change messages from the enabled MIDI inputs onto deck and mixer actions
// and runs them straight into the engine on the MIDI input thread. Bindings are made by learning
// and persist, with the enabled inputs, in midimap.xml in the data folder, which every change
// saves in the background: the message thread never waits on the disk.
class MidiController : public juce::MidiInputCallback
{
public:
    // The numbers are stored in midimap.xml: never renumber.
    enum class ActionType : int
    {
        none = 0,
        playPause = 1,
        cue = 2,
        cuePlay = 3,
        sync = 4,
        master = 5,
        pfl = 6,
        keyLock = 7,
        hotCue = 8,
        beatLoop = 9,
        loopExit = 10,
        loopIn = 11,
        loopOut = 12,
        loopActive = 13,
        beatJump = 14,
        fxOn = 15,
        volume = 16,
        gain = 17,
        eqLow = 18,
        eqMid = 19,
        eqHigh = 20,
        pitch = 21,
        filter = 22,
        fxAmount = 23,
        crossfader = 24,
        masterLevel = 25,
        cueLevel = 26,
        cueMasterBlend = 27
    };

    static constexpr int kFirstButtonType = 1;
    static constexpr int kLastButtonType = 15;
    static constexpr int kFirstContinuousType = 16;
    static constexpr int kLastActionType = 27;

    static bool isButtonType(ActionType type) noexcept
    {
        const auto t = static_cast<int>(type);
        return t >= kFirstButtonType && t <= kLastButtonType;
    }

    static bool isContinuousType(ActionType type) noexcept
    {
        const auto t = static_cast<int>(type);
        return t >= kFirstContinuousType && t <= kLastActionType;
    }

    static bool isGlobalType(ActionType type) noexcept
    {
        return type == ActionType::crossfader || type == ActionType::masterLevel ||
               type == ActionType::cueLevel || type == ActionType::cueMasterBlend;
    }

    struct Action
    {
        ActionType type = ActionType::none;
        int deck = 0;  // 0 = deck A, 1 = deck B; 0 for global kinds
        int index = 0; // hot cue 0-3, loop length or jump distance in beats, effect slot 0-3; else 0

        bool operator==(const Action& other) const noexcept
        {
            return type == other.type && deck == other.deck && index == other.index;
        }
        bool operator!=(const Action& other) const noexcept { return !(*this == other); }
    };

    struct Binding
    {
        int channel = 0;   // 1-16, or 0 = any channel
        bool note = false; // true = note on/off, false = control change
        int number = 0;    // note or controller number, 0-127
        Action action;
    };

    struct ActionInfo
    {
        Action action;
        juce::String name; // display name, never stored
    };

    // Reads midimap.xml from the data folder and opens the enabled inputs; MIDI callbacks may
    // start before the constructor returns.
    explicit MidiController(AudioEngine& engine);

    // The same, with the mapping kept in the given file instead of the data folder's midimap.xml.
    MidiController(AudioEngine& engine, const juce::File& mappingFile);

    ~MidiController() override;

    // Called on the message thread after a learn has completed and after clearBinding.
    std::function<void()> onChanged;

    // Message thread: midimap.xml could not be written; the text says so for the status line.
    std::function<void(const juce::String& message)> onSaveFailed;

    static juce::Array<ActionInfo> getActions();

    juce::String describeBinding(const Action& action) const;

    void startLearn(const Action& action);
    void cancelLearn();
    Action getLearnTarget() const;

    void clearBinding(const Action& action);

    // The MIDI inputs present now, in the framework's order.
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() const;
    bool isDeviceEnabled(const juce::String& identifier) const;
    void setDeviceEnabled(const juce::String& identifier, bool enabled);
    // Reopens the enabled inputs among `devices`, the inputs present now.
    void openEnabledInputs(const juce::Array<juce::MidiDeviceInfo>& devices);
    // The identifiers of the inputs, in order: changes whenever a device comes or goes.
    static juce::String getDeviceListSignature(const juce::Array<juce::MidiDeviceInfo>& devices);

    // Where the list of present inputs comes from: the system's MIDI inputs unless replaced
    // (tests stand in devices that come and go). Message thread.
    std::function<juce::Array<juce::MidiDeviceInfo>()> listDevices = []
    { return juce::MidiInput::getAvailableDevices(); };

    // How long save() waits for its write (and one still under way before it).
    static constexpr int kSaveWaitMs = 2000;

    // Writes midimap.xml now and waits for it, at most waitMs, replacing the old file only
    // once the new one is complete on the disk. False, with the old file left as it was and
    // onSaveFailed told, when it could not be written; false too when the write has not ended in
    // time (a slow or dead disk): it goes on in the background and reports as saveInBackground.
    // For the exit; every change saves with saveInBackground.
    bool save(int waitMs = kSaveWaitMs);

    // Takes a snapshot of the bindings and the enabled inputs and writes it on the saver's thread;
    // a failure reaches onSaveFailed on the message thread. Writes land in the order asked for.
    void saveInBackground();

    // What reading midimap.xml could not take in, in one line for the status line; empty when
    // it was read whole (or there was none).
    juce::String describeLoadProblems() const;

    // A copy of the bindings in list order, for inspection.
    juce::Array<Binding> getBindings() const;

    // What a binding read from midimap.xml may hold; anything else is dropped on reading so that
    // no action can address past the two decks or the four hot cues.
    static bool isValidBinding(const Binding& binding) noexcept;

private:
    void load();
    static juce::File getMappingFile();
    void moveUnreadableMappingFileAside(const juce::File& file);
    // Whether this run may write the mapping file at all.
    bool canSave() const noexcept { return mappingFile != juce::File() && !mappingFileProtected; }
    // A write of midimap.xml as it is now, to run on the saver's thread.
    juce::MemoryBlock makeDocument() const;
    BackgroundSaver::Write makeSnapshotWrite(juce::MemoryBlock document) const;
    BackgroundSaver& getSaver();
    void handleSaveResult(const FileWriteResult& result);

    // MIDI input thread.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // MIDI input thread: atomic stores and pushes into the decks' MIDI command queues only.
    void perform(const Action& action, float value, bool pressed);

    AudioEngine& engine;
    // Found once, at construction; empty when the data folder cannot be found.
    const juce::File mappingFile;

    juce::CriticalSection lock;
    juce::Array<Binding> bindings;
    Action learnTarget;
    juce::StringArray enabledInputs;
    juce::OwnedArray<juce::MidiInput> openInputs;

    // Each deck's MIDI command queue takes one producer at a time; on platforms that deliver
    // several inputs on several threads this keeps their actions from overlapping. Never held
    // together with `lock`.
    juce::CriticalSection performLock;

    // Set when an unreadable mapping file could not be moved aside, or a file with bindings that
    // could not be read could not be copied: saving then leaves it alone rather than lose them.
    bool mappingFileProtected = false;

    // Bindings dropped on reading; the file as read goes to keptOriginal before the first save.
    int droppedBindings = 0;
    KeptOriginal keptOriginal;
    juce::File movedAside; // where an unreadable file went

    // Made at the first save. Its results come back on the message thread only while it lives.
    std::unique_ptr<BackgroundSaver> saver;

    // The document of the last save() that succeeded. The destructor's save leaves the file alone
    // when it holds this already: at exit the shell has just written it.
    juce::MemoryBlock lastSavedDocument;
    bool skipUnchangedSave = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiController)
    JUCE_DECLARE_NON_COPYABLE(MidiController)
};

} // namespace mv
