#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <thread>

namespace mv
{

// Runs tasks one after another on a thread of its own and hands each task's result to the message
// thread. Made for work that may stall in the file system (a dead network mount, a sleeping
// disk): a cancelled task's result is never delivered, and stopping waits only as long as it is
// told to. A task still stuck after that is left to end on its own; it then delivers nothing, so
// a task must capture by value everything it uses on the worker's thread.
class SerialWorker
{
public:
    // What a task hands to the message thread; empty for nothing.
    using Completion = std::function<void()>;
    // Runs on the worker's thread. shouldStop turns true once the task was cancelled or the worker
    // is stopping; a long task looks at it between steps.
    using Task = std::function<Completion(const std::function<bool()>& shouldStop)>;
    using Ticket = juce::uint64;

    static constexpr int kDefaultStopTimeoutMs = 2000;

    explicit SerialWorker(const juce::String& threadName);
    // Stops with kDefaultStopTimeoutMs, unless stop() already ran.
    ~SerialWorker();

    // Message thread: queues a task behind the others.
    Ticket add(Task task);

    // Message thread: the task's result will never be delivered; a queued task does not run and a
    // running one is asked to stop. True when the task had not delivered its result yet.
    bool cancel(Ticket ticket);
    void cancelAll();

    // A task is queued or running, or its result is on its way to the message thread.
    bool isBusy() const;

    // Cancels everything and asks the thread to end, without waiting; add() does nothing after.
    void signalStop();
    // signalStop(), then waits at most timeoutMs for the thread to end; a thread still inside a
    // task after that is left to end on its own. True when it ended in time.
    bool stop(int timeoutMs);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::thread thread;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE(SerialWorker)
};

} // namespace mv
