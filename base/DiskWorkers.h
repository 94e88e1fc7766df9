#pragma once

#include "base/SerialWorker.h"
#include "base/StallTolerantPool.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace mv
{

// Runs file-system work for the message thread, which must never wait on a disk: a network share
// or a USB stick that stops answering would freeze the window. The work for one folder runs in
// the order asked, one task at a time, and its completions come in that order; work for other
// folders goes on beside it. A folder whose work has not come back for kStalledAfterMs stops
// answering, and with it the area of its mount (StallTolerantPool): later work there waits,
// without a thread, until it answers again, so asking about thousands of folders on a dead share
// keeps at most kMaxThreads threads, besides the one that watches them. Threads with nothing to
// do end on their own, all but kMaxActiveFolders that wait for the next question; no question
// waits for one to end. When the system refuses a thread, the work waits: for a thread of
// ours that comes free, or for the next task asked, which tries again. Message thread only.
class DiskWorkers
{
public:
    // How long the destructor waits, in all, for work that is under way. A call stuck on a dead
    // share is not waited for: its thread is left to end on its own and delivers nothing.
    static constexpr int kStopTimeoutMs = 200;
    // Folders whose work runs at once; a call that has not returned for kStalledAfterMs no longer
    // counts. A healthy disk answers a question in well under a millisecond; a sleeping one may
    // take a second or two to spin up, after which its folder answers again.
    static constexpr int kMaxActiveFolders = 2;
    static constexpr int kStalledAfterMs = 500;
    // Calls stuck at once, each on a dead mount of its own (work on a mount already stuck waits
    // without a thread); work anywhere else beyond them waits until one of them returns.
    static constexpr int kMaxStuckCalls = 6;
    static constexpr int kMaxThreads = kMaxActiveFolders + kMaxStuckCalls;

    explicit DiskWorkers(const juce::String& threadName);
    ~DiskWorkers();

    // Runs the task behind earlier work for the folder `file` lies in (for a folder: the folder
    // that holds it). Its completion comes on the message thread, unless this object is gone by
    // then.
    void run(const juce::File& file, SerialWorker::Task task);

    // Asks the question about the file off the message thread and hands the answer to `answer` on
    // the message thread, unless this object is gone by then. The question must use nothing but
    // the file it is given.
    void ask(const juce::File& file, std::function<bool(const juce::File&)> question,
             std::function<void(bool)> answer);

    // Threads that exist now: those with work, those stuck in a call, and a few idle ones.
    int getNumWorkers() const { return pool.getNumThreads(); }

private:
    struct Folders;
    static void runFolder(const std::shared_ptr<Folders>& folders, const juce::String& folder,
                          const StallTolerantPool::ShouldStop& shouldStop);

    const std::shared_ptr<Folders> folders;
    StallTolerantPool pool;

    JUCE_DECLARE_NON_COPYABLE(DiskWorkers)
};

} // namespace mv
