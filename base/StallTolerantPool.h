#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace mv
{

// Runs jobs on threads of its own, at most a given number working at once, so that a job stuck
// in a file-system call that does not return (a dead network share, a disk that stopped
// answering) holds up no other job. A job shows that it is alive each time it asks whether to
// stop; one that has not asked for stalledAfterMs is stuck: it no longer counts as working, and
// the next job starts on another thread. A stuck thread stays blocked until its call returns
// (nothing can free it), so stuck jobs are bounded by maxStuckJobs, and the folder a stuck job
// reads in stops answering (NotAnsweringAreas): later jobs there are set aside, without a
// thread, until a stuck job there comes back. Stopping never waits for a stuck job; its thread is
// left to end on its own, so a job must share, not borrow, what it uses.
class StallTolerantPool
{
    struct State;

public:
    // Asked by a job between steps, and at least every stalledAfterMs while it works: true once
    // the job should stop. Each call also tells the pool that the job is making progress.
    using ShouldStop = std::function<bool()>;
    using Work = std::function<void(const ShouldStop& shouldStop)>;
    // Groups jobs for cancel(tag) and onSettled.
    using Tag = juce::uint64;

    static constexpr int kDefaultStopTimeoutMs = 2000;

    StallTolerantPool(const juce::String& threadName, int maxActiveJobs, int stalledAfterMs,
                      int maxStuckJobs);
    // stop(kDefaultStopTimeoutMs), unless stop() already ran.
    ~StallTolerantPool();

    // Called without the pool's lock, on one of the pool's threads or on the thread calling add,
    // cancel, cancelAll or stop, when getNumNotAnswering may have changed. Never called once
    // stop() has returned; must not call into the pool.
    void setOnNotAnsweringChanged(std::function<void()> callback);
    // Called the same way when the last job of the tag that was waiting to start or working stops
    // doing so: it finished, got stuck or was set aside. A tag none of whose jobs ever waited or
    // worked (each set aside as it was added) is never reported. Cancelled jobs do not count.
    void setOnSettled(std::function<void(Tag)> callback);

    // Any thread. Queues a job that reads in `folder` (an absolute path; empty when it reads in no
    // particular place). Jobs start in the order they were added, except that a job in a folder
    // that is not answering waits for it. Does nothing once stop() has begun.
    void add(const juce::String& folder, Work work, Tag tag = 0);

    // Adds jobs to the pool from wherever the pool may be gone by the time it does (a job of the
    // pool itself, for instance); does nothing once it is.
    class Adder
    {
    public:
        void add(const juce::String& folder, Work work, Tag tag = 0) const;

    private:
        friend class StallTolerantPool;
        std::weak_ptr<State> state;
    };
    Adder getAdder() const;

    // Drops the jobs of the tag that have not started, set aside ones included, and asks running
    // ones to stop. Never waits. Dropped jobs are destroyed on the calling thread.
    void cancel(Tag tag);
    void cancelAll();

    // Waits at most timeoutMs until no job runs except stuck ones. True when no job runs at all.
    bool waitForRunningJobs(int timeoutMs);

    // Cancels every job and accepts no more, then waits as waitForRunningJobs does. Threads still
    // inside a job after that are left to end on their own. True when every thread ended.
    bool stop(int timeoutMs);

    // Jobs waiting to start, set aside, or running (stuck ones included).
    int getNumJobs() const;
    int getNumRunning() const;
    int getNumStuck() const;
    int getNumSetAside() const;
    int getNumThreads() const;
    // Jobs stuck in a call or set aside because their folder is not answering: the files the user
    // waits for. Stuck jobs that were asked to stop no longer count; they report nothing.
    int getNumNotAnswering() const;
    // The folder is in an area that does not answer.
    bool isNotAnswering(const juce::String& folder) const;

    int getMaxActiveJobs() const noexcept { return maxActive; }
    int getMaxThreads() const noexcept { return maxThreads; }

private:
    static void addTo(State& state, const juce::String& folder, Work work, Tag tag);

    const std::shared_ptr<State> state;
    const int maxActive, maxThreads;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE(StallTolerantPool)
};

} // namespace mv
