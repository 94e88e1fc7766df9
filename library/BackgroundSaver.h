#pragma once

#include "analysis/SafeFiles.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace mv
{

// Runs the writes of one file on a thread of its own, so that the message thread only takes a
// snapshot: one write at a time, and of the writes that wait, only the newest (it holds
// everything the older ones did). Each result is reported on the message thread.
class BackgroundSaver
{
public:
    using Write = std::function<FileWriteResult()>;
    using ResultCallback = std::function<void(const FileWriteResult&)>;

    // How long the destructor waits for a running write. One stuck on a dead disk is left to
    // finish on its own; it touches nothing of its owner.
    static constexpr int kStopTimeoutMs = 2000;

    explicit BackgroundSaver(ResultCallback onResultToUse);
    ~BackgroundSaver();

    // Message thread: queues the write, replacing one that has not started yet.
    void submit(Write write);

    // Drops a write that has not started and waits for the running one; true when none runs.
    bool waitUntilIdle(int timeoutMs);

    bool isBusy() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    const std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE(BackgroundSaver)
};

} // namespace mv
