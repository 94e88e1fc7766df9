#pragma once

#include "base/SerialWorker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

namespace mv
{

// Runs file-system work for the message thread, which must never wait on a disk: a network share
// or a USB stick that stops answering would freeze the window. The work for one folder runs on a
// worker of its own, in the order asked, so a folder that stops answering holds up only the work
// about it; everything else goes on. Workers with nothing to do are let go. Message thread only.
class DiskWorkers
{
public:
    // How long the destructor waits, in all, for work that is under way. A call stuck on a dead
    // share is not waited for: its worker is left to end on its own and delivers nothing.
    static constexpr int kStopTimeoutMs = 200;

    explicit DiskWorkers(const juce::String& threadName);
    ~DiskWorkers();

    // Runs the task on the worker for the folder `file` lies in (or names, for a folder), behind
    // earlier work for that folder. Its completion comes on the message thread, unless this object
    // is gone by then.
    void run(const juce::File& file, SerialWorker::Task task);

    // Asks the question about the file off the message thread and hands the answer to `answer` on
    // the message thread, unless this object is gone by then. The question must use nothing but
    // the file it is given.
    void ask(const juce::File& file, std::function<bool(const juce::File&)> question,
             std::function<void(bool)> answer);

    // Workers that exist now: those with work, and at most the one used last besides.
    int getNumWorkers() const noexcept { return (int)workers.size(); }

private:
    void letIdleWorkersGo(const juce::String& keep);

    const juce::String threadName;
    std::map<juce::String, std::unique_ptr<SerialWorker>> workers;

    JUCE_DECLARE_NON_COPYABLE(DiskWorkers)
};

} // namespace mv
