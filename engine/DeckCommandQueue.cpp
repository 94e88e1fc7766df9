/*
 * Push and pop each move one command through the FIFO's two-region reservation. A single slot
 * lands in only one region, so the code uses whichever region is non-empty. When the queue is full
 * or empty both sizes are 0, finishing 0 leaves the FIFO unchanged, and the call returns false.
 */
#include "engine/DeckCommandQueue.h"

namespace mv
{

bool DeckCommandQueue::push(const DeckCommand& command) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite(1, start1, size1, start2, size2);

    if (size1 > 0)
        slots[(size_t)start1] = command;
    else if (size2 > 0)
        slots[(size_t)start2] = command;

    const int written = size1 + size2;
    fifo.finishedWrite(written);
    return written > 0;
}

bool DeckCommandQueue::pop(DeckCommand& command) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead(1, start1, size1, start2, size2);

    if (size1 > 0)
        command = slots[(size_t)start1];
    else if (size2 > 0)
        command = slots[(size_t)start2];

    const int read = size1 + size2;
    fifo.finishedRead(read);
    return read > 0;
}

} // namespace mv
