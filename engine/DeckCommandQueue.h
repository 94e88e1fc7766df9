#pragma once

#include "engine/DeckCommand.h"

#include <juce_core/juce_core.h>

#include <array>

namespace mv
{

// Single-producer single-consumer ring of deck commands. The framework's FIFO keeps one slot
// free, so it holds at most kCommandQueueSlots - 1 commands; a push to a full queue is dropped
// and nobody waits.
class DeckCommandQueue
{
public:
    static constexpr int kCommandQueueSlots = 64;

    DeckCommandQueue() = default;

    // Producer thread only (one per queue). Returns false when the command was dropped.
    bool push(const DeckCommand& command) noexcept;

    // Audio thread: takes the oldest command; false when there is none.
    bool pop(DeckCommand& command) noexcept;

    // Producer thread: commands pushed and not yet taken.
    int getNumWaiting() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo{kCommandQueueSlots};
    std::array<DeckCommand, kCommandQueueSlots> slots{};

    JUCE_DECLARE_NON_COPYABLE(DeckCommandQueue)
};

} // namespace mv
