#pragma once

#include "base/SafeFiles.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mv
{

// Runs the writes of one file on a thread of its own, one at a time and in the order given, so
// that the message thread never touches the disk and an older snapshot never lands after a newer
// one. Of the writes that wait, only the newest runs (it holds everything the older ones did); it
// is never dropped, not even when the saver goes. Each result is reported on the message thread,
// except that of a write someone waits for.
class BackgroundSaver
{
public:
    using Write = std::function<FileWriteResult()>;
    using ResultCallback = std::function<void(const FileWriteResult&)>;

    // How long the destructor waits for the running write and the one queued behind it. Writes
    // held up longer (a dead disk) are left to finish on their own; they touch nothing of their
    // owner.
    static constexpr int kStopTimeoutMs = 2000;

    // The thread is named after the file it writes, for stack dumps and bug reports.
    explicit BackgroundSaver(ResultCallback onResultToUse, const juce::String& threadName = "File saver");
    ~BackgroundSaver();

    // Message thread: queues the write, replacing one that has not started yet.
    void submit(Write write);

    // Message thread: queues the write as submit does and waits at most timeoutMs for it to end.
    // Its result, or nothing when it has not ended in time (a write before it is stuck on a slow
    // or dead disk); the result is then reported later, as for submit.
    std::optional<FileWriteResult> writeAndWait(Write write, int timeoutMs);

    // Waits until the running write and the one queued behind it have ended; true when they have.
    bool waitUntilIdle(int timeoutMs);

    // Writes that have ended, of every saver in the process. Any thread.
    static std::uint64_t getWritesEndedInProcess() noexcept;

    // Waits of writeAndWait, in every saver of the process, that ran out before their write ended.
    // Any thread. Tells a save still under way from one that was never made.
    static std::uint64_t getWaitsRunOutInProcess() noexcept;

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    // Queues the write; `awaited` when writeAndWait will take its result. Returns its number.
    std::uint64_t queue(Write write, bool awaited);

    const std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE(BackgroundSaver)
};

} // namespace mv
