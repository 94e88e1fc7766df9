// The deck command operations: each queues one command for the deck's audio thread and
// returns at once. A full queue drops the command.

#include "engine/AudioEngine.h"

#include <algorithm>

namespace mv
{

// Chooses the queue by source: fromMidi goes to midiCommands and any other value goes to
// uiCommands, so each queue keeps a single producer thread. The push result is ignored, so a full
// queue drops the command without telling the caller.
void AudioEngine::pushCommand(DeckId deck, int source, DeckCommand::Kind kind, int index, double value)
{
    auto& deckControls = controls[(size_t)deck];
    auto& queue = source == fromMidi ? deckControls.midiCommands : deckControls.uiCommands;

    DeckCommand command;
    command.kind = (std::uint8_t)kind;
    command.index = index;
    command.value = value;
    queue.push(command);
}

void AudioEngine::play(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::play, 0, 0.0);
}

void AudioEngine::pause(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::pause, 0, 0.0);
}

// Decides from the deck's published playing flag, not from commands still waiting in the queues,
// so a play queued but not yet rendered still reads as stopped here.
void AudioEngine::togglePlay(DeckId deck, int source)
{
    if (getStatus(deck).playing.load())
        pause(deck, source);
    else
        play(deck, source);
}

void AudioEngine::cue(DeckId deck, int source)
{
    // A deck counting down to a quantised start is treated as playing: cue cancels the start
    // and returns to the cue point rather than moving the cue point.
    const auto& status = getStatus(deck);
    const bool running = status.playing.load() || status.waitingForStart.load();
    pushCommand(deck, source, running ? DeckCommand::returnToCue : DeckCommand::setCuePoint, 0, 0.0);
}

void AudioEngine::setHotCue(DeckId deck, int index, int source)
{
    pushCommand(deck, source, DeckCommand::setHotCue, index, -1.0);
}

void AudioEngine::jumpToHotCue(DeckId deck, int index, int source)
{
    pushCommand(deck, source, DeckCommand::jumpToHotCue, index, 0.0);
}

// Indexes outside 0 ... kNumHotCues - 1 are dropped before hotCueSeconds is read. A stored time of
// 0 or more means the cue is set, so the deck jumps to it; a negative time (a new track fills
// every cue with -1) sets the cue instead.
void AudioEngine::triggerHotCue(DeckId deck, int index, int source)
{
    if (!juce::isPositiveAndBelow(index, DeckStatus::kNumHotCues))
        return;

    if (getStatus(deck).hotCueSeconds[(size_t)index].load() >= 0.0)
        jumpToHotCue(deck, index, source);
    else
        setHotCue(deck, index, source);
}

// Always goes to uiCommands, so this, nudge, seek and the grid calls must come from the message
// thread, the only producer of that queue.
void AudioEngine::clearHotCue(DeckId deck, int index)
{
    pushCommand(deck, fromUserInterface, DeckCommand::clearHotCue, index, 0.0);
}

void AudioEngine::nudge(DeckId deck, double seconds)
{
    pushCommand(deck, fromUserInterface, DeckCommand::nudge, 0, seconds);
}

void AudioEngine::setGridAtPlayhead(DeckId deck)
{
    // -1 in value asks for the grid to start at the play position instead of a given time.
    pushCommand(deck, fromUserInterface, DeckCommand::setGridOffset, 0, -1.0);
}

void AudioEngine::setGridOffset(DeckId deck, double seconds)
{
    // -1 would mean the play position, so a negative offset is queued as 0.
    pushCommand(deck, fromUserInterface, DeckCommand::setGridOffset, 0, std::max(seconds, 0.0));
}

void AudioEngine::resetGridOffset(DeckId deck)
{
    pushCommand(deck, fromUserInterface, DeckCommand::resetGridOffset, 0, 0.0);
}

void AudioEngine::seek(DeckId deck, double seconds)
{
    pushCommand(deck, fromUserInterface, DeckCommand::seek, 0, seconds);
}

void AudioEngine::beatJump(DeckId deck, int beats, int source)
{
    // The beat count travels in index as a signed integer, so a negative count jumps backwards;
    // value is left at 0.
    pushCommand(deck, source, DeckCommand::beatJump, beats, 0.0);
}

void AudioEngine::cuePlay(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::cuePlay, 0, 0.0);
}

void AudioEngine::setBeatLoop(DeckId deck, double beats, int source)
{
    // The loop length travels in value as a double, so a fraction of a beat such as 0.5 fits.
    pushCommand(deck, source, DeckCommand::beatLoop, 0, beats);
}

void AudioEngine::exitLoop(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::exitLoop, 0, 0.0);
}

void AudioEngine::loopIn(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::loopIn, 0, 0.0);
}

void AudioEngine::loopOut(DeckId deck, int source)
{
    pushCommand(deck, source, DeckCommand::loopOut, 0, 0.0);
}

void AudioEngine::setLoopActive(DeckId deck, bool active, int source)
{
    // The flag is carried in value as 1.0 for on and 0.0 for off.
    pushCommand(deck, source, DeckCommand::setLoopActive, 0, active ? 1.0 : 0.0);
}

void AudioEngine::setMaster(DeckId deck)
{
    // exchange swaps the master and returns the old one in one step. Calling it again with the
    // current master changes nothing.
    const int previous = masterDeck.exchange(deck);

    if (previous == deck)
        return;

    // The new master stops following any deck, and its phase correction goes back to 1.0 so it
    // plays at its own tempo.
    syncTarget[(size_t)deck].store(-1);
    controls[(size_t)deck].phaseCorrection.store(1.0);

    // Followers of the old master move to the new one. For example, with decks 1 and 2 following
    // deck 0, setMaster(1) clears deck 1's target and points deck 2 at deck 1; deck 0's own target
    // is left as it was.
    for (int d = 0; d < kNumDecks; ++d)
        if (d != deck && syncTarget[(size_t)d].load() == previous)
            syncTarget[(size_t)d].store(deck);
}

} // namespace mv
