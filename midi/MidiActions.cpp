/*
 * Lists every action a MIDI control can be bound to, checks bindings read from the mapping file,
 * and carries out a matched action on the engine. getActions builds the same list of rows for each
 * deck and then four mixer-wide rows. isValidBinding bounds channel, number, type, deck and index
 * before load keeps a binding. perform is what the input callback runs: button actions toggle a
 * flag or send an engine command tagged with the MIDI source, and continuous ones scale a 0..1
 * controller value into the control's range.
 */
#include "engine/AudioEngine.h"
#include "midi/MidiController.h"

namespace mv
{

namespace
{
constexpr int kMidiSource = AudioEngine::fromMidi; // the decks' MIDI command queues
constexpr int kNumDecks = AudioEngine::kNumDecks;
constexpr int kNumHotCues = DeckStatus::kNumHotCues;
constexpr int kNumFxSlots = DeckControls::kNumEffects;

constexpr float kMaxGain = 1.5f;
constexpr float kMaxBusLevel = 1.25f;
constexpr float kEqMinDb = -30.0f;
constexpr float kEqMaxDb = 6.0f;
constexpr float kPitchLowRatio = 0.92f; // MIDI pitch is always +-8 %, whatever the deck's fader range
constexpr float kPitchHighRatio = 1.08f;

// Each length gives one Loop row per deck and is stored as the action's index, the loop length in
// beats.
constexpr int kBeatLoopLengths[] = {1, 2, 4, 8};
// Signed distances in beats; the sign is kept both in the action's index and in the display name,
// as in "Beat Jump -4" or "Beat Jump +4".
constexpr int kBeatJumpDistances[] = {-8, -4, -1, 1, 4, 8};
// Display names by slot index; the array's declared size ties the count of names to kNumFxSlots.
const char* const kFxSlotNames[kNumFxSlots] = {"Echo", "Reverb", "Flanger", "Gater"};

// The longest loop or jump a hand-edited mapping file may ask for.
constexpr int kMaxBeatsInFile = 64;

// Inclusive at both ends.
bool isInRange(int value, int low, int high) noexcept
{
    return value >= low && value <= high;
}
} // namespace

// Rows come in a fixed order: for each deck in turn the same per-deck list, prefixed "Deck A " for
// deck 0 and "Deck B " otherwise, then the global rows with deck 0 and index 0. Hot cues are
// numbered from 1 in the name but stored from 0 in the index.
juce::Array<MidiController::ActionInfo> MidiController::getActions()
{
    juce::Array<ActionInfo> rows;

    for (int deck = 0; deck < kNumDecks; ++deck)
    {
        const juce::String prefix(deck == 0 ? "Deck A " : "Deck B ");
        // Captures deck and prefix by reference, so each row takes the deck of the loop pass it is
        // added in.
        auto add = [&](ActionType type, int index, const juce::String& text) {
            rows.add({{type, deck, index}, prefix + text});
        };

        add(ActionType::playPause, 0, "Play/Pause");
        add(ActionType::cue, 0, "Cue");
        add(ActionType::sync, 0, "Sync");
        add(ActionType::master, 0, "Master");
        add(ActionType::pfl, 0, "PFL");
        add(ActionType::keyLock, 0, "Key Lock");
        for (int n = 1; n <= kNumHotCues; ++n)
            add(ActionType::hotCue, n - 1, "Hot Cue " + juce::String(n));
        for (auto n : kBeatLoopLengths)
            add(ActionType::beatLoop, n, "Loop " + juce::String(n) + " beat");
        add(ActionType::loopExit, 0, "Loop Exit");
        add(ActionType::loopIn, 0, "Loop In");
        add(ActionType::loopOut, 0, "Loop Out");
        add(ActionType::loopActive, 0, "Loop Active");
        add(ActionType::cuePlay, 0, "Cue Play (CUP)");
        for (auto n : kBeatJumpDistances)
            add(ActionType::beatJump, n, "Beat Jump " + juce::String(n > 0 ? "+" : "") + juce::String(n));
        add(ActionType::volume, 0, "Volume");
        add(ActionType::gain, 0, "Gain");
        add(ActionType::eqHigh, 0, "EQ High");
        add(ActionType::eqMid, 0, "EQ Mid");
        add(ActionType::eqLow, 0, "EQ Low");
        add(ActionType::filter, 0, "Filter");
        add(ActionType::pitch, 0, "Pitch");
        add(ActionType::fxOn, 0, "FX On");
        for (int slot = 0; slot < kNumFxSlots; ++slot)
            add(ActionType::fxAmount, slot, "FX " + juce::String(kFxSlotNames[slot]));
    }

    rows.add({{ActionType::crossfader, 0, 0}, "Crossfader"});
    rows.add({{ActionType::masterLevel, 0, 0}, "Master Level"});
    rows.add({{ActionType::cueLevel, 0, 0}, "Cue Level"});
    rows.add({{ActionType::cueMasterBlend, 0, 0}, "Cue/Master Blend"});
    return rows;
}

// Worked through for the EQ range -30, 0, +6 dB: v 0 gives -30, v 0.25 gives 0.25 * 30 * 2 - 30 =
// -15, v 0.75 gives 0.25 * 6 * 2 = +3, v 1 gives +6. The two halves have different slopes, so the
// centre is reached only at exactly 0.5.
float mapWithCentre(float v, float low, float centre, float high) noexcept
{
    if (v < 0.5f)
        return (v - 0.0f) * (centre - low) * 2.0f + low;
    return (v - 0.5f) * (high - centre) * 2.0f + centre;
}

// Channel 0 passes as "any channel". The type range starts at kFirstButtonType, so none is
// rejected. A type that takes no index must carry index 0, so a stray index in the file drops the
// whole binding rather than being ignored.
bool MidiController::isValidBinding(const Binding& binding) noexcept
{
    constexpr int kMaxMidiChannel = 16;
    constexpr int kMaxDataByte = 127;

    if (!isInRange(binding.channel, 0, kMaxMidiChannel) || !isInRange(binding.number, 0, kMaxDataByte))
        return false;

    const auto& action = binding.action;
    if (!isInRange(static_cast<int>(action.type), kFirstButtonType, kLastActionType) ||
        !isInRange(action.deck, 0, kNumDecks - 1))
        return false;

    switch (action.type)
    {
        case ActionType::hotCue:
            return isInRange(action.index, 0, kNumHotCues - 1);
        case ActionType::fxAmount:
            return isInRange(action.index, 0, kNumFxSlots - 1);
        case ActionType::beatLoop:
            // Any length from 1 to 64 beats is accepted, not only the lengths getActions lists.
            return isInRange(action.index, 1, kMaxBeatsInFile);
        case ActionType::beatJump:
            // Zero is rejected because a jump of no beats would do nothing; otherwise from -64 to
            // +64.
            return action.index != 0 && isInRange(action.index, -kMaxBeatsInFile, kMaxBeatsInFile);
        default:
            return action.index == 0;
    }
}

// Button actions act only on the press, so a release returns here. Continuous actions take every
// value, pressed or not.
void MidiController::perform(const Action& action, float value, bool pressed)
{
    if (isButtonType(action.type) && !pressed)
        return;

    // An out-of-range deck is clamped rather than rejected, e.g. a deck of 5 becomes kNumDecks -
    // 1, so the indexing of controls and decks below stays within bounds.
    const int d = juce::jlimit(0, kNumDecks - 1, action.deck);
    const auto deck = static_cast<AudioEngine::DeckId>(d);
    auto& controls = engine.controls[(size_t)d];
    auto& status = engine.decks[(size_t)d]->status;
    const float v = value;

    switch (action.type)
    {
        case ActionType::playPause:
            engine.togglePlay(deck, kMidiSource);
            break;

        case ActionType::cue:
            engine.cue(deck, kMidiSource);
            break;

        case ActionType::cuePlay:
            engine.cuePlay(deck, kMidiSource);
            break;

        case ActionType::sync:
        {
            // Does nothing on the master deck itself. Otherwise it passes true when this deck's
            // syncTarget is below zero and false when it is not, so the same button asks for
            // opposite states depending on the current target.
            const int master = engine.masterDeck.load();
            if (d != master)
                engine.setSync(deck, static_cast<AudioEngine::DeckId>(master),
                               engine.syncTarget[(size_t)d].load() < 0, kMidiSource);
            break;
        }

        case ActionType::master:
            engine.setMaster(deck);
            break;

        case ActionType::pfl:
            // Each press flips the stored flag, so the control toggles.
            controls.pfl.store(!controls.pfl.load());
            break;

        case ActionType::keyLock:
            controls.keyLock.store(!controls.keyLock.load());
            break;

        case ActionType::hotCue:
            // Only reachable out of range through a hand-edited file; never address past the cues.
            if (!isInRange(action.index, 0, kNumHotCues - 1))
                break;
            engine.triggerHotCue(deck, action.index, kMidiSource);
            break;

        case ActionType::beatLoop:
            // The loop length is the action's index, e.g. 4 for "Loop 4 beat".
            engine.setBeatLoop(deck, static_cast<double>(action.index), kMidiSource);
            break;

        case ActionType::loopExit:
            engine.exitLoop(deck, kMidiSource);
            break;

        case ActionType::loopIn:
            engine.loopIn(deck, kMidiSource);
            break;

        case ActionType::loopOut:
            engine.loopOut(deck, kMidiSource);
            break;

        case ActionType::loopActive:
            // Asks for the opposite of the deck's current looping status, so the control toggles.
            engine.setLoopActive(deck, !status.looping.load(), kMidiSource);
            break;

        case ActionType::beatJump:
            engine.beatJump(deck, action.index, kMidiSource);
            break;

        case ActionType::fxOn:
            controls.fxEnabled.store(!controls.fxEnabled.load());
            break;

        case ActionType::volume:
            controls.volume.store(v);
            break;

        case ActionType::gain:
            // 0..1 becomes 0..1.5; a controller at 64 gives 64/127 * 1.5, about 0.756.
            controls.gain.store(kMaxGain * v);
            break;

        case ActionType::eqLow:
            // The three EQ bands share the same -30..0..+6 dB curve; see mapWithCentre for the
            // worked values.
            controls.eqLowDb.store(mapWithCentre(v, kEqMinDb, 0.0f, kEqMaxDb));
            break;

        case ActionType::eqMid:
            controls.eqMidDb.store(mapWithCentre(v, kEqMinDb, 0.0f, kEqMaxDb));
            break;

        case ActionType::eqHigh:
            controls.eqHighDb.store(mapWithCentre(v, kEqMinDb, 0.0f, kEqMaxDb));
            break;

        case ActionType::pitch:
            // v 0 gives 0.92, v 1 gives 1.08, and v 0.25 gives 0.25 * 0.08 * 2 + 0.92 = 0.96.
            controls.tempo.store(
                static_cast<double>(mapWithCentre(v, kPitchLowRatio, 1.0f, kPitchHighRatio)));
            break;

        case ActionType::filter:
            // -1 at the bottom of travel, 1 at the top, with 0 at the centre.
            controls.filter.store(mapWithCentre(v, -1.0f, 0.0f, 1.0f));
            break;

        case ActionType::fxAmount:
            // The slot index is checked again here so that a bad index never reaches the fxAmount
            // array.
            if (isInRange(action.index, 0, kNumFxSlots - 1))
                controls.fxAmount[(size_t)action.index].store(v);
            break;

        case ActionType::crossfader:
            engine.crossfader.store(v);
            break;

        case ActionType::masterLevel:
            // Both bus levels go from 0 up to 1.25 at full travel.
            engine.masterVolume.store(kMaxBusLevel * v);
            break;

        case ActionType::cueLevel:
            engine.cueLevel.store(kMaxBusLevel * v);
            break;

        case ActionType::cueMasterBlend:
            engine.cueMix.store(v);
            break;

        // An unbound or unknown type does nothing.
        case ActionType::none:
        default:
            break;
    }
}

} // namespace mv
