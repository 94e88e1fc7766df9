/*
 * Runs the MIDI side at run time. Construction loads the mapping and then opens the enabled
 * inputs. Each input thread decodes note and controller messages in handleIncomingMidiMessage and
 * either completes a pending learn or looks up the first matching binding and performs it. `lock`
 * guards the bindings and learnTarget, which both the message thread and the input threads use,
 * while performLock keeps performs from different inputs apart. Binding and device changes save
 * through saveInBackground.
 */
#include "midi/MidiController.h"

#include <juce_events/juce_events.h>

namespace mv
{

namespace
{
// The MIDI status byte holds the message kind in its high nibble and the channel, 0-15, in its low
// nibble.
constexpr juce::uint8 kStatusKindMask = 0xf0;
constexpr juce::uint8 kChannelMask = 0x0f;
constexpr juce::uint8 kNoteOff = 0x80;
constexpr juce::uint8 kNoteOn = 0x90;
constexpr juce::uint8 kControlChange = 0xb0;
constexpr juce::uint8 kDataMask = 0x7f;
constexpr int kPressedThreshold = 64; // a controller at half travel or more counts as pressed
constexpr float kMaxDataValue = 127.0f;
} // namespace

// Passes an empty file, which makes the other constructor fall back to the data folder's
// midimap.xml.
MidiController::MidiController(AudioEngine& engineToUse) : MidiController(engineToUse, juce::File()) {}

MidiController::MidiController(AudioEngine& engineToUse, const juce::File& mappingFileToUse)
    : engine(engineToUse), mappingFile(mappingFileToUse != juce::File() ? mappingFileToUse : getMappingFile())
{
    // The bindings are loaded before any input opens, so the first callback already sees them.
    load();
    openEnabledInputs(getAvailableDevices());
}

MidiController::~MidiController()
{
    // Inputs are stopped and destroyed before the final save, so no input thread changes the
    // bindings while it is written.
    for (auto* input : openInputs)
        input->stop();
    openInputs.clear();

    skipUnchangedSave = true;
    save();
    // Invalidates the weak references held by pending callAsync lambdas, so a learn completing
    // late does nothing once the controller is gone.
    masterReference.clear();
}

// Describes the first binding found for the action, e.g. "Note 36 (ch 2)", or "CC 7" for one on
// any channel. Returns an empty string when the action is unbound.
juce::String MidiController::describeBinding(const Action& action) const
{
    const juce::ScopedLock sl(lock);

    for (const auto& binding : bindings)
    {
        if (binding.action != action)
            continue;

        juce::String text(binding.note ? "Note " : "CC ");
        text << binding.number;
        if (binding.channel > 0)
            text << " (ch " << binding.channel << ")";
        return text;
    }
    return {};
}

void MidiController::startLearn(const Action& action)
{
    const juce::ScopedLock sl(lock);
    learnTarget = action;
}

void MidiController::cancelLearn()
{
    const juce::ScopedLock sl(lock);
    learnTarget = {};
}

MidiController::Action MidiController::getLearnTarget() const
{
    const juce::ScopedLock sl(lock);
    return learnTarget;
}

void MidiController::clearBinding(const Action& action)
{
    {
        const juce::ScopedLock sl(lock);
        // Walks backwards so that removing entry i never shifts an entry still to be checked.
        for (int i = bindings.size(); --i >= 0;)
            if (bindings.getReference(i).action == action)
                bindings.remove(i);
    }

    // Saved and announced only after the lock's scope has ended.
    saveInBackground();

    if (onChanged)
        onChanged();
}

juce::Array<MidiController::Binding> MidiController::getBindings() const
{
    const juce::ScopedLock sl(lock);
    return bindings;
}

juce::Array<juce::MidiDeviceInfo> MidiController::getAvailableDevices() const
{
    // With no listDevices set, no device is reported.
    return listDevices ? listDevices() : juce::Array<juce::MidiDeviceInfo>();
}

bool MidiController::isDeviceEnabled(const juce::String& identifier) const
{
    return enabledInputs.contains(identifier, false);
}

void MidiController::setDeviceEnabled(const juce::String& identifier, bool enabled)
{
    // Asking for the current state neither reopens the inputs nor saves.
    if (enabled == isDeviceEnabled(identifier))
        return;

    if (enabled)
        enabledInputs.add(identifier);
    else
        enabledInputs.removeString(identifier, false);

    openEnabledInputs(getAvailableDevices());
    saveInBackground();
}

void MidiController::openEnabledInputs(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    // Every open input is closed first, so a device disabled since the last call is dropped and
    // none is opened twice.
    for (auto* input : openInputs)
        input->stop();
    openInputs.clear();

    for (const auto& device : devices)
    {
        if (!enabledInputs.contains(device.identifier, false))
            continue;

        // A device that fails to open stays enabled and is tried again at the next reopen.
        if (auto input = juce::MidiInput::openDevice(device.identifier, this))
        {
            input->start();
            openInputs.add(std::move(input));
        }
    }
}

// Two devices "a" and "b" give "a;b;". The order matters, so a reordered list also counts as a
// change.
juce::String MidiController::getDeviceListSignature(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::String signature;
    for (const auto& device : devices)
        signature << device.identifier << ";";
    return signature;
}

void MidiController::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    // Two-byte messages such as program change are ignored here. A longer system message passes
    // this check but is returned from by the kind test below.
    if (raw == nullptr || message.getRawDataSize() < 3)
        return;

    const auto status = raw[0];
    const auto kind = static_cast<juce::uint8>(status & kStatusKindMask);
    const int number = raw[1] & kDataMask;
    const int data2 = raw[2] & kDataMask;

    bool note = false;
    bool pressed = false;

    if (kind == kControlChange)
        pressed = data2 >= kPressedThreshold;
    else if (kind == kNoteOn || kind == kNoteOff)
    {
        note = true;
        pressed = kind == kNoteOn && data2 > 0; // a note on with velocity 0 is a release
    }
    else
        return;

    // 127 gives 1.0, 64 gives about 0.504, and 0 gives 0.
    const float value = static_cast<float>(data2) / kMaxDataValue;
    // Numbered 1-16, as Binding stores it, leaving 0 free for "any channel".
    const int channel = (status & kChannelMask) + 1;

    Action matched;
    juce::WeakReference<MidiController> learnedBy;
    {
        const juce::ScopedLock sl(lock);

        // Learning removes any binding of the target action and any binding already on this note
        // or controller number, whatever its channel. One control thus maps to one action, and the
        // new binding keeps the channel it arrived on.
        if (learnTarget.type != ActionType::none)
        {
            for (int i = bindings.size(); --i >= 0;)
            {
                const auto& b = bindings.getReference(i);
                if (b.action == learnTarget || (b.number == number && b.note == note))
                    bindings.remove(i);
            }

            bindings.add({channel, note, number, learnTarget});
            learnTarget = {};

            // Made under the lock so that two input threads never create the anchor at once.
            learnedBy = this;
        }
        else
        {
            // The first binding in list order wins. A binding on channel 0 matches any channel.
            for (const auto& b : bindings)
            {
                if (b.number == number && b.note == note && (b.channel == 0 || b.channel == channel))
                {
                    matched = b.action;
                    break;
                }
            }
        }
    }

    if (learnedBy != nullptr)
    {
        // The snapshot of the bindings is taken on the message thread and written on the saver's;
        // the learned message itself performs nothing.
        juce::MessageManager::callAsync(
            [learnedBy]
            {
                if (auto* controller = learnedBy.get())
                {
                    controller->saveInBackground();
                    if (controller->onChanged)
                        controller->onChanged();
                }
            });
        return;
    }

    // An unbound message does nothing.
    if (matched.type == ActionType::none)
        return;

    const juce::ScopedLock sl(performLock);
    perform(matched, value, pressed);
}

} // namespace mv
