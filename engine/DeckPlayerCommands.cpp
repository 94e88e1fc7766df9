// Deck commands, cues and loops: how queued commands act on the transport, and the quantised
// holding of jumps until the deck's next grid line.

#include "engine/DeckPlayer.h"

#include <algorithm>
#include <cmath>

namespace mv
{

void DeckPlayer::drainCommands(DeckCommandQueue& queue) noexcept
{
    DeckCommand command;

    while (queue.pop(command))
    {
        BeatGrid grid;

        if (isQuantisedKind(command.kind) && playing && controls.quantise.load() && getBeatGrid(grid))
            hold(command, grid);
        else
            handleCommand(command);
    }
}

bool DeckPlayer::isQuantisedKind(std::uint8_t kind) const noexcept
{
    // Cue play counts as a jump while the deck plays: held like the others, it keeps the deck
    // sounding instead of waiting silently for the master's boundary.
    return kind == DeckCommand::jumpToCue || kind == DeckCommand::jumpToHotCue ||
           kind == DeckCommand::beatLoop || kind == DeckCommand::cuePlay;
}

void DeckPlayer::hold(const DeckCommand& command, const BeatGrid& grid) noexcept
{
    const double interval = (double)std::max(1, controls.quantiseBeats.load()) * grid.framesPerBeat;

    pendingCommand = command;
    pendingValid = true;
    pendingAt = (std::floor((position - grid.originFrames) / interval) + 1.0) * interval + grid.originFrames;
    pendingWindow = 2.0 * interval;
}

double DeckPlayer::snapToBeat(double positionFrames) const noexcept
{
    BeatGrid grid;

    if (!controls.snap.load() || !getBeatGrid(grid))
        return positionFrames;

    const double beats = std::round((positionFrames - grid.originFrames) / grid.framesPerBeat);
    return beats * grid.framesPerBeat + grid.originFrames;
}

double DeckPlayer::clampToTrack(double positionFrames) const noexcept
{
    if (!(positionFrames > 0.0)) // negative or not a number
        return 0.0;

    return std::min((double)std::max(getLastFrame(), 0), positionFrames);
}

void DeckPlayer::jumpTo(double positionFrames) noexcept
{
    position = positionFrames;
    discontinuity = true;
}

void DeckPlayer::publishHotCue(int index) noexcept
{
    if (!juce::isPositiveAndBelow(index, kNumHotCues))
        return;

    const double frames = hotCues[(size_t)index];
    const bool set = track != nullptr && frames >= 0.0 && track->sampleRate > 0.0;
    status.hotCueSeconds[(size_t)index].store(set ? frames / track->sampleRate : -1.0);
}

void DeckPlayer::publishLoop() noexcept
{
    status.looping.store(looping);

    if (track != nullptr && track->sampleRate > 0.0)
    {
        status.loopStartSeconds.store(loopStart / track->sampleRate);
        status.loopEndSeconds.store(loopEnd / track->sampleRate);
    }
}

void DeckPlayer::handleCommand(const DeckCommand& command) noexcept
{
    const bool hasTrack = track != nullptr && track->sampleRate > 0.0;
    const double trackRate = hasTrack ? track->sampleRate : 0.0;
    const int index = command.index;
    const double value = command.value;
    const bool validHotCue = juce::isPositiveAndBelow(index, kNumHotCues);

    switch (command.kind)
    {
        case DeckCommand::play:
            // A deck that already plays keeps playing: a start delay would only cut it to silence.
            if (!playing)
                startPlayback();
            break;

        case DeckCommand::pause:
            playing = false;
            startDelay = -1.0;
            break;

        case DeckCommand::returnToCue:
            playing = false;
            startDelay = -1.0;
            jumpTo(cuePoint);
            break;

        case DeckCommand::setCuePoint:
            // Cue reaching a deck whose quantised start is still waiting stops that start too.
            startDelay = -1.0;
            cuePoint = clampToTrack(snapToBeat(position));
            break;

        case DeckCommand::jumpToCue:
            jumpTo(cuePoint);
            break;

        case DeckCommand::cuePlay:
            jumpTo(cuePoint);

            if (!playing)
                startPlayback();
            break;

        case DeckCommand::alignSeek:
        case DeckCommand::seek:
            if (hasTrack)
                jumpTo(clampToTrack(value * trackRate));
            break;

        case DeckCommand::beatJump:
        {
            BeatGrid grid;

            if (getBeatGrid(grid))
                jumpTo(clampToTrack(position + (double)index * grid.framesPerBeat));
            break;
        }

        case DeckCommand::nudge:
            if (hasTrack)
            {
                // Two nudges of +-1.8e308 s would leave infinity minus infinity, and the position
                // with it: a sum that is not finite clears the pending nudge instead.
                const double sum = pendingNudge + value * trackRate;
                pendingNudge = std::isfinite(sum) ? sum : 0.0;
            }
            break;

        case DeckCommand::setGridOffset:
            // An offset beyond any frame position, or not a number, would leave the deck without
            // a beat grid; it is ignored. A negative one still means the play position.
            if (hasTrack && (value < 0.0 || std::isfinite(value * trackRate)))
            {
                const double seconds = value >= 0.0 ? value : position / trackRate;
                controls.gridOffset.store(seconds);
                status.gridOffset.store(seconds);
            }
            break;

        case DeckCommand::resetGridOffset:
            controls.gridOffset.store(-1.0);

            if (track != nullptr)
                status.gridOffset.store(track->gridOffset);
            break;

        case DeckCommand::setHotCue:
            if (hasTrack && validHotCue)
            {
                const double frames = value >= 0.0 ? value * trackRate : snapToBeat(position);
                hotCues[(size_t)index] = clampToTrack(frames);
                publishHotCue(index);
            }
            break;

        case DeckCommand::jumpToHotCue:
            if (hasTrack && validHotCue && hotCues[(size_t)index] >= 0.0)
                jumpTo(std::min((double)getLastFrame(), hotCues[(size_t)index]));
            break;

        case DeckCommand::clearHotCue:
            if (validHotCue)
            {
                hotCues[(size_t)index] = -1.0;
                publishHotCue(index);
            }
            break;

        case DeckCommand::beatLoop:
        {
            const double bpm = getDeckBpm();

            if (!hasTrack || !(value > 0.0) || !std::isfinite(value) || !(bpm > 0.0))
                break;

            const double lengthFrames = 60.0 / bpm * trackRate * value;

            if (!looping)
                loopStart = clampToTrack(snapToBeat(position));

            loopInPending = false;
            loopEnd = std::min(loopStart + lengthFrames, (double)getLastFrame());
            looping = loopEnd > loopStart + 1.0;
            publishLoop();
            break;
        }

        case DeckCommand::exitLoop:
            looping = false;
            loopInPending = false;
            publishLoop();
            break;

        case DeckCommand::loopIn:
            if (hasTrack)
            {
                loopStart = clampToTrack(snapToBeat(position));
                looping = false;
                loopInPending = true;
                publishLoop();
            }
            break;

        case DeckCommand::loopOut:
            if (hasTrack && loopInPending)
            {
                const double end = clampToTrack(snapToBeat(position));

                if (end > loopStart + kMinLoopOutSeconds * trackRate)
                {
                    loopEnd = end;
                    looping = true;
                    loopInPending = false;
                    publishLoop();
                }
            }
            break;

        case DeckCommand::setLoopActive:
            if (hasTrack && loopEnd > loopStart + 1.0)
            {
                looping = value > 0.5;
                publishLoop();
            }
            break;

        default:
            break;
    }
}

} // namespace mv
